// Short sound effects, played fire-and-forget on a serial worker of their own
// through OpenAL Soft. Without an audio device everything stays silent.
#pragma once

#include <QString>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace brightnook {

class SoundPlayer final {
public:
    enum class Effect { scan, tick, select, deselect, whoosh, gulp, success, sparkle, undo, crumple, failure };
    static constexpr std::array<Effect, 11> allEffects{
        Effect::scan,    Effect::tick,    Effect::select, Effect::deselect, Effect::whoosh, Effect::gulp,
        Effect::success, Effect::sparkle, Effect::undo,   Effect::crumple,  Effect::failure};
    static std::string_view rawValue(Effect effect);
    static std::optional<Effect> effectFromRawValue(std::string_view raw);
    // 6 for tick, select, deselect and gulp; 1 for the others.
    static int voiceCount(Effect effect);

    // The one player of the application, with the sounds compiled into the app.
    static SoundPlayer& shared();

    // A player whose effects are `<soundsFolder>/<raw value>.wav` (a Qt
    // resource folder such as ":/sounds" or a real one). Starts loading at once.
    explicit SoundPlayer(QString soundsFolder);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // The switch under "soundEnabled"; true when absent or not a Boolean.
    bool isEnabled() const;
    void setIsEnabled(bool enabled);

    // Returns at once; nothing is queued while the switch is off.
    void play(Effect effect, float rate, float volume);

    // The rising gulp: rate 2^(s/12) along a major pentatonic scale, top at position 12.
    static float gulpRate(int position);

    // --- for tests ---------------------------------------------------------
    // Runs after everything queued so far; returns when it has run.
    void waitUntilIdle();
    // Voices loaded per effect (0 for a silent one), read on the worker.
    int loadedVoices(Effect effect);
    // The recent plays that reached a voice (at least the last 512), in order:
    // effect, voice index, rate, volume.
    struct Played {
        Effect effect;
        int voice;
        float rate;
        float volume;
        bool operator==(const Played&) const = default;
    };
    std::vector<Played> played();
    // How many times the warm-up ran.
    int warmUps();
    // Whether an audio device was opened.
    bool hasDevice();
    // Whether the device rests (its mixing paused) because nothing sounds.
    bool isResting();

private:
    struct Audio;
    void enqueue(std::function<void()> job);
    // What `read` answers on the worker, after everything queued before it.
    template <typename Read>
    auto onWorker(Read read);
    void workerLoop();
    // Lets the worker run what is queued, then ends it; later jobs never run.
    void stop();
    void load();
    void warmUp();
    void voiceStep(Effect effect, float rate, float volume);
    // Pauses the device once no voice sounds; wakes it for the next sound.
    void restIfQuiet();
    void wake();

    QString folder_;
    std::unique_ptr<Audio> audio_; // worker-only
    std::map<Effect, int> next_;   // worker-only
    std::vector<Played> played_;   // worker-only
    int warmUps_ = 0;              // worker-only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace brightnook
