/*
 * Plays short WAV effects through OpenAL from one worker thread that owns every piece of audio
 * state. The constructor starts the worker and queues a first job that opens the device, decodes
 * each effect's WAV into a buffer and creates its sources. play, setIsEnabled and the test readers
 * only push closures onto a mutex-guarded queue, which the worker runs in order. While the device
 * can pause and is awake, the worker's wait has a deadline two seconds after the last sound; on
 * timeout it pauses the device if no source plays, and wake resumes it before the next sound. stop
 * sets a flag, and the worker still runs what is queued before it releases the audio.
 */
#include "app/toolkit/sound/SoundPlayer.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

// Resources of a static library are linked in only when something refers to them.
static void initSoundResources() { Q_INIT_RESOURCE(sounds); }

namespace brightnook {
namespace {

// Read by isEnabled and written by setIsEnabled, both on the caller's thread.
constexpr const char* enabledKey = "soundEnabled";

using SetThreadContext = ALCboolean(ALC_APIENTRY*)(ALCcontext*);
using DeviceSwitch = void(ALC_APIENTRY*)(ALCdevice*);

// How long the device goes on mixing silence after the last sound ends.
constexpr std::chrono::seconds restAfter{2};

// The PCM samples of a WAV file and their OpenAL format; nullopt for anything
// that is not plain 8- or 16-bit PCM with one or two channels.
struct Wave {
    ALenum format = 0;
    // Sample frames per second; readWave only accepts 1 to 384000.
    ALsizei rate = 0;
    // Whole frames only: a trailing partial frame is cut off.
    QByteArray samples;
};

// Little-endian regardless of host order; the caller must have 4 readable bytes at p. The top byte
// is widened first so shifting it by 24 cannot overflow int.
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t(u[3]) << 24);
}

std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

// Walks the RIFF chunks after the 12-byte header and answers at the first "data" chunk, so "fmt "
// must come before it.
std::optional<Wave> readWave(const QByteArray& data) {
    if (data.size() < 12 || std::memcmp(data.constData(), "RIFF", 4) != 0 ||
        std::memcmp(data.constData() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::uint16_t audioFormat = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    qsizetype at = 12;
    // A trailing fragment shorter than a chunk header ends the walk with nullopt.
    while (at + 8 <= data.size()) {
        const char* chunk = data.constData() + at;
        const std::uint32_t length = le32(chunk + 4);
        const qsizetype body = at + 8;
        // A declared length running past the end rejects the whole file rather than truncating it.
        if (length > static_cast<std::uint32_t>(data.size() - body)) return std::nullopt;
        // A "fmt " shorter than 16 bytes is skipped and leaves haveFormat false; the bit depth
        // sits 14 bytes into the body.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            audioFormat = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Format tag 1 is integer PCM; anything else, or "data" before "fmt ", is rejected.
            if (!haveFormat || audioFormat != 1 || rate == 0 || rate > 384000) return std::nullopt;
            Wave wave;
            if (channels == 1 && bits == 8)
                wave.format = AL_FORMAT_MONO8;
            else if (channels == 1 && bits == 16)
                wave.format = AL_FORMAT_MONO16;
            else if (channels == 2 && bits == 8)
                wave.format = AL_FORMAT_STEREO8;
            else if (channels == 2 && bits == 16)
                wave.format = AL_FORMAT_STEREO16;
            else
                return std::nullopt;
            // Bytes per frame, e.g. stereo 16-bit gives 2 * 16 / 8 = 4, so a 10-byte data chunk
            // keeps 10 / 4 * 4 = 8 bytes.
            const qsizetype frame = channels * bits / 8;
            wave.rate = static_cast<ALsizei>(rate);
            wave.samples = data.mid(body, static_cast<qsizetype>(length) / frame * frame);
            // Data shorter than one frame leaves nothing and is rejected.
            if (wave.samples.isEmpty()) return std::nullopt;
            return wave;
        }
        // Chunks are padded to an even length: a 5-byte body puts the next chunk at body + 6.
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

} // namespace

// Everything OpenAL, touched on the worker thread only.
struct SoundPlayer::Audio {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Set only with the thread-local context extension; otherwise load makes the context current
    // process-wide.
    SetThreadContext setThreadContext = nullptr;
    // Pausing the device stops its mixing thread while nothing sounds.
    DeviceSwitch pause = nullptr;
    // Set together with pause; both stay null unless both entry points were found.
    DeviceSwitch resume = nullptr;
    // Kept in step by restIfQuiet and wake; resume is non-null whenever this is true.
    bool paused = false;
    // Audio is made in load, so the first rest deadline counts from loading.
    std::chrono::steady_clock::time_point lastSound = std::chrono::steady_clock::now();
    // One buffer for each effect whose WAV decoded and uploaded.
    std::map<Effect, ALuint> buffers;
    // An entry exists for every file that opened, even when decoding failed, so the vector may be
    // empty; warmUp and voiceStep check for that.
    std::map<Effect, std::vector<ALuint>> voices;

    // Runs on the worker via audio_.reset(). Sources are stopped and deleted before the buffers
    // they use, then the context goes, and the device is closed last.
    ~Audio() {
        if (context) {
            for (auto& [effect, sources] : voices) {
                for (ALuint source : sources) alSourceStop(source);
                alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
            }
            for (auto& [effect, buffer] : buffers) alDeleteBuffers(1, &buffer);
            // On the thread-local path, the worker's context is cleared before it is destroyed.
            if (setThreadContext) setThreadContext(nullptr);
            alcDestroyContext(context);
        }
        if (device) alcCloseDevice(device);
    }
};

// These names also form the WAV file names in load and are what effectFromRawValue matches.
std::string_view SoundPlayer::rawValue(Effect effect) {
    switch (effect) {
        case Effect::scan:
            return "scan";
        case Effect::tick:
            return "tick";
        case Effect::select:
            return "select";
        case Effect::deselect:
            return "deselect";
        case Effect::whoosh:
            return "whoosh";
        case Effect::gulp:
            return "gulp";
        case Effect::success:
            return "success";
        case Effect::sparkle:
            return "sparkle";
        case Effect::undo:
            return "undo";
        case Effect::crumple:
            return "crumple";
        case Effect::failure:
            return "failure";
    }
    // Only reached for a value outside the enumerators.
    return "scan";
}

// Linear search over allEffects; an unknown or empty string gives nullopt.
std::optional<SoundPlayer::Effect> SoundPlayer::effectFromRawValue(std::string_view raw) {
    for (Effect effect : allEffects)
        if (rawValue(effect) == raw) return effect;
    return std::nullopt;
}

// How many sources load tries to create; voiceStep rotates through them, so up to six plays of
// these effects overlap.
int SoundPlayer::voiceCount(Effect effect) {
    switch (effect) {
        case Effect::tick:
        case Effect::select:
        case Effect::deselect:
        case Effect::gulp:
            return 6;
        default:
            return 1;
    }
}

// k / 5 counts octaves and k % 5 picks the scale step. Position 7: 12 * 1 + 4 = 16 semitones, rate
// 2^(16/12) ≈ 2.52; position 12 or more: 28 semitones ≈ 5.04; negative positions give 1.
float SoundPlayer::gulpRate(int position) {
    static constexpr int steps[5] = {0, 2, 4, 7, 9};
    const int k = std::clamp(position, 0, 12);
    const int semitones = 12 * (k / 5) + steps[k % 5];
    return std::pow(2.0f, static_cast<float>(semitones) / 12.0f);
}

SoundPlayer& SoundPlayer::shared() {
    // Lives for the whole process and is never released.
    static SoundPlayer* const player = [] {
        auto* made = new SoundPlayer(QStringLiteral(":/sounds"));
        // Its worker ends before the process's own ending takes the audio
        // library down, or a device coming to rest then would find the
        // library's locks gone.
        std::atexit([] { shared().stop(); });
        return made;
    }();
    return *player;
}

// The first queued job is load, and load always sets audio_, so every later job finds audio_
// non-null.
SoundPlayer::SoundPlayer(QString soundsFolder) : folder_(std::move(soundsFolder)) {
    static std::once_flag resources;
    // Resource registration happens once, however many players are made.
    std::call_once(resources, initSoundResources);
    worker_ = std::thread([this] { workerLoop(); });
    // The switch is read here, so the worker never touches the preferences.
    enqueue([this, enabled = isEnabled()] {
        load();
        if (enabled) warmUp();
    });
}

SoundPlayer::~SoundPlayer() { stop(); }

// The flag is set under the lock so the worker's predicate cannot miss it. The join waits for the
// remaining jobs and the audio teardown.
void SoundPlayer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

// Missing or unrecognised values count as on. Int 0 is off, but the string "0" is on, because only
// "false" turns a string off.
bool SoundPlayer::isEnabled() const {
    const QVariant value = QSettings().value(QString::fromLatin1(enabledKey));
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong() != 0;
        case QMetaType::QString: {
            // Settings files keep Booleans as text.
            const QString text = value.toString();
            if (text == QLatin1String("true")) return true;
            if (text == QLatin1String("false")) return false;
            return true;
        }
        default:
            return true;
    }
}

// Reads before writing so a warm-up is queued only on an off-to-on change.
void SoundPlayer::setIsEnabled(bool enabled) {
    const bool before = isEnabled();
    QSettings().setValue(QString::fromLatin1(enabledKey), enabled);
    if (enabled && !before) enqueue([this] { warmUp(); });
}

// The switch is checked on the caller's thread; a play already queued still sounds after the
// switch turns off.
void SoundPlayer::play(Effect effect, float rate, float volume) {
    if (!isEnabled()) return;
    enqueue([this, effect, rate, volume] { voiceStep(effect, rate, volume); });
}

// Notifies after releasing the lock, so the woken worker does not block on it.
void SoundPlayer::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SoundPlayer::workerLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] { return stopping_ || !jobs_.empty(); };
            // The timed wait happens only while the device can pause and is awake; a resting
            // device, or one that cannot pause, waits without a deadline.
            if (audio_ && audio_->pause && !audio_->paused) {
                // A moment after the last sound: once nothing sounds, the device rests.
                if (!wake_.wait_until(lock, audio_->lastSound + restAfter, ready)) {
                    // The mutex is released before calling into OpenAL, so callers can keep
                    // enqueueing meanwhile.
                    lock.unlock();
                    restIfQuiet();
                    // Recomputes the deadline: if a voice was still playing, lastSound moved
                    // forward by restIfQuiet.
                    continue;
                }
            } else {
                wake_.wait(lock, ready);
            }
            // The predicate held, so an empty queue here means stopping was requested.
            if (jobs_.empty()) break; // stopping, and everything queued has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
    // Torn down on the worker, the thread whose context is current.
    audio_.reset();
}

// Only called when pause is available. Any playing source postpones the rest by another restAfter
// from now.
void SoundPlayer::restIfQuiet() {
    for (const auto& [effect, sources] : audio_->voices)
        for (ALuint source : sources) {
            ALint state = AL_STOPPED;
            alGetSourcei(source, AL_SOURCE_STATE, &state);
            if (state == AL_PLAYING) {
                audio_->lastSound = std::chrono::steady_clock::now();
                return;
            }
        }
    audio_->pause(audio_->device);
    audio_->paused = true;
}

// Every sound refreshes lastSound, so the rest deadline is counted from the latest play; the
// device is resumed only if it is resting.
void SoundPlayer::wake() {
    audio_->lastSound = std::chrono::steady_clock::now();
    if (!audio_->paused) return;
    audio_->resume(audio_->device);
    audio_->paused = false;
}

void SoundPlayer::load() {
    audio_ = std::make_unique<Audio>();
    Audio& audio = *audio_;
    // Without an audio device this answers null at once and everything stays silent.
    audio.device = alcOpenDevice(nullptr);
    if (!audio.device) return;
    if (alcIsExtensionPresent(audio.device, "ALC_SOFT_pause_device")) {
        audio.pause = reinterpret_cast<DeviceSwitch>(alcGetProcAddress(audio.device, "alcDevicePauseSOFT"));
        audio.resume = reinterpret_cast<DeviceSwitch>(alcGetProcAddress(audio.device, "alcDeviceResumeSOFT"));
        // Pausing needs both entry points; with either missing, both are cleared and the device
        // never rests.
        if (!audio.pause || !audio.resume) audio.pause = audio.resume = nullptr;
    }
    if (alcIsExtensionPresent(audio.device, "ALC_EXT_thread_local_context"))
        audio.setThreadContext =
            reinterpret_cast<SetThreadContext>(alcGetProcAddress(audio.device, "alcSetThreadContext"));
    audio.context = alcCreateContext(audio.device, nullptr);
    if (!audio.context) return;
    // Each player keeps its context on its own thread, so several players never
    // fight over the process-wide current context.
    if (!(audio.setThreadContext ? audio.setThreadContext(audio.context) : alcMakeContextCurrent(audio.context)))
        return;
    // Clears any pending error so each later alGetError reports only the call just made.
    alGetError();

    for (Effect effect : allEffects) {
        QFile file(folder_ + QLatin1Char('/') + QString::fromLatin1(rawValue(effect).data()) + QStringLiteral(".wav"));
        if (!file.open(QIODevice::ReadOnly)) continue; // no key: this effect stays silent
        // The entry is made before decoding, so a file that opens but does not decode leaves an
        // empty vector.
        auto& sources = audio.voices[effect];
        const auto wave = readWave(file.readAll());
        if (!wave) continue;
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (alGetError() != AL_NO_ERROR) continue;
        alBufferData(buffer, wave->format, wave->samples.constData(), static_cast<ALsizei>(wave->samples.size()),
                     wave->rate);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &buffer);
            continue;
        }
        audio.buffers[effect] = buffer;
        // A source that fails is skipped, so an effect can end with fewer voices than voiceCount;
        // loadedVoices reports the real number.
        for (int i = 0; i < voiceCount(effect); ++i) {
            ALuint source = 0;
            alGenSources(1, &source);
            if (alGetError() != AL_NO_ERROR) continue; // this voice only
            alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
            // Relative at the origin, so each sound plays unpositioned.
            alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(source, AL_POSITION, 0, 0, 0);
            sources.push_back(source);
        }
    }
}

// Counts every run, even without audio. It plays and stops select's first voice at zero gain after
// waking a resting device; voiceStep sets the gain again before each real play.
void SoundPlayer::warmUp() {
    ++warmUps_;
    if (!audio_) return;
    auto found = audio_->voices.find(Effect::select);
    if (found == audio_->voices.end() || found->second.empty()) return;
    wake();
    const ALuint voice = found->second.front();
    alSourcef(voice, AL_GAIN, 0);
    alSourcePlay(voice);
    alSourceStop(voice);
    alSourceRewind(voice);
}

// Rotates strictly through the effect's voices: with 6 voices, plays use indices 0 to 5 and then 0
// again.
void SoundPlayer::voiceStep(Effect effect, float rate, float volume) {
    if (!audio_) return;
    auto found = audio_->voices.find(effect);
    if (found == audio_->voices.end() || found->second.empty()) return;
    auto& sources = found->second;
    wake();
    // A first play default-inserts 0 into next_.
    const int index = next_[effect];
    next_[effect] = (index + 1) % static_cast<int>(sources.size());
    const ALuint voice = sources[static_cast<std::size_t>(index)];
    // Strictly in turn: a voice still sounding starts over.
    alSourceStop(voice);
    alSourceRewind(voice);
    // A non-finite or non-positive rate plays at 1.
    alSourcef(voice, AL_PITCH, std::isfinite(rate) && rate > 0 ? rate : 1.0f);
    // Volume is clamped to 0..1; a non-finite volume plays at 1.
    alSourcef(voice, AL_GAIN, std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f);
    alSourcePlay(voice);
    // Only the most recent plays are kept: the record must not grow for the
    // whole life of the app.
    constexpr std::size_t playedLimit = 1024;
    // At 1024 entries the oldest 512 are dropped, so after a push the record holds 513 to 1024
    // plays.
    if (played_.size() >= playedLimit) played_.erase(played_.begin(), played_.begin() + playedLimit / 2);
    played_.push_back({effect, index, rate, volume});
}

// Blocks the caller until the job has run, which is why capturing by reference is sound. It must
// not be called from the worker, which would wait on itself.
template <typename Read>
auto SoundPlayer::onWorker(Read read) {
    std::promise<decltype(read())> answer;
    auto future = answer.get_future();
    enqueue([&] { answer.set_value(read()); });
    return future.get();
}

void SoundPlayer::waitUntilIdle() {
    onWorker([] { return true; });
}

int SoundPlayer::loadedVoices(Effect effect) {
    return onWorker([&] {
        // Zero also covers an effect whose file never opened.
        if (!audio_) return 0;
        auto found = audio_->voices.find(effect);
        return found == audio_->voices.end() ? 0 : static_cast<int>(found->second.size());
    });
}

std::vector<SoundPlayer::Played> SoundPlayer::played() {
    return onWorker([&] { return played_; });
}

int SoundPlayer::warmUps() {
    return onWorker([&] { return warmUps_; });
}

bool SoundPlayer::isResting() {
    return onWorker([&] { return audio_ && audio_->paused; });
}

bool SoundPlayer::hasDevice() {
    // True only once a context was created, not merely when a device opened.
    return onWorker([&] { return audio_ && audio_->context; });
}

} // namespace brightnook
