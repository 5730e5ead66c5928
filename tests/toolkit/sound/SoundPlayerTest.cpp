/*
 * Tests SoundPlayer: the sound switch stored in QSettings, voice rotation per effect, warm-ups,
 * the resting device, and missing or broken sound files. It also checks the gulp pitch scale and
 * the effect names. Device tests run one test of the suite again in a child process with its own
 * OpenAL Soft configuration. One names a driver that does not exist. The other uses the wave
 * driver, whose output file the parent parses with readRecording to measure how long the gulp
 * lasted.
 */
#include "app/toolkit/sound/SoundPlayer.h"
#include "tests/support/Polling.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace brightnook {
namespace {

using Effect = SoundPlayer::Effect;

// The sound folder in the source tree, located through a compile-time definition.
const QString sourceSounds = QStringLiteral(BRIGHTNOOK_SOURCE_DIR "/app/resources/sounds");

class SoundPlayerTest : public ::testing::Test {
protected:
    // The switch is cleared before and after each test, so each one starts from the default and
    // leaves nothing stored.
    void SetUp() override { QSettings().remove(QStringLiteral("soundEnabled")); }
    void TearDown() override { QSettings().remove(QStringLiteral("soundEnabled")); }
};

TEST_F(SoundPlayerTest, SwitchReadsTrueUnlessAFalseBooleanIsStored) {
    SoundPlayer player{QStringLiteral("/nonexistent")};
    struct Case {
        QVariant stored;
        bool enabled;
    };
    const std::vector<Case> cases{
        {QVariant(), true},
        {QVariant(false), false},
        {QVariant(true), true},
        {QVariant(QStringLiteral("false")), false}, // how a settings file keeps a Boolean
        {QVariant(QStringLiteral("maybe")), true},  // no Boolean at all
        {QVariant(0), false},
    };
    for (const Case& c : cases) {
        // An invalid QVariant stands for no stored value, so the key is removed instead.
        if (c.stored.isValid())
            QSettings().setValue(QStringLiteral("soundEnabled"), c.stored);
        else
            QSettings().remove(QStringLiteral("soundEnabled"));
        EXPECT_EQ(player.isEnabled(), c.enabled) << c.stored.toString().toStdString();
    }
}

TEST_F(SoundPlayerTest, PlaysInRoundRobinAndOnlyWhileOn) {
    SoundPlayer player{sourceSounds};
    ASSERT_TRUE(player.hasDevice()) << "the null audio driver should open";
    for (Effect effect : SoundPlayer::allEffects)
        EXPECT_EQ(player.loadedVoices(effect), SoundPlayer::voiceCount(effect)) << SoundPlayer::rawValue(effect);

    // Select has six voices, so seven plays use voices 0 to 5 and then wrap back to 0.
    for (int i = 0; i < 7; ++i) player.play(Effect::select, 1, 1);
    player.play(Effect::whoosh, 1, 1);
    player.play(Effect::whoosh, 1.4f, 0.5f); // restarts the single voice with its own rate and volume
    std::vector<SoundPlayer::Played> expected;
    for (int voice : {0, 1, 2, 3, 4, 5, 0}) expected.push_back({Effect::select, voice, 1, 1});
    expected.push_back({Effect::whoosh, 0, 1, 1});
    expected.push_back({Effect::whoosh, 0, 1.4f, 0.5f});
    EXPECT_EQ(player.played(), expected);

    // Once sounds are off, play records nothing.
    player.setIsEnabled(false);
    player.play(Effect::gulp, 2, 1);
    EXPECT_EQ(player.played().size(), expected.size());
}

TEST_F(SoundPlayerTest, WarmsUpOnlyWhenTurnedOn) {
    SoundPlayer player{sourceSounds};
    EXPECT_EQ(player.warmUps(), 1); // sounds on at creation
    player.setIsEnabled(true);
    EXPECT_EQ(player.warmUps(), 1);
    // Turning sounds off does not warm up the device. Only a change from off to on does.
    player.setIsEnabled(false);
    EXPECT_EQ(player.warmUps(), 1);
    EXPECT_FALSE(player.isEnabled());
    player.setIsEnabled(true);
    EXPECT_EQ(player.warmUps(), 2);
    EXPECT_TRUE(player.played().empty()); // a warm-up is not a sound
}

TEST_F(SoundPlayerTest, AQuietDeviceRestsAndWakesForTheNextSound) {
    SoundPlayer player{sourceSounds};
    ASSERT_TRUE(player.hasDevice());
    player.play(Effect::tick, 1, 1);
    // After the tick ends, the device must go idle on its own. Playing the next sound wakes it at
    // once.
    ASSERT_TRUE(test::waitUntil([&] { return player.isResting(); })) << "the device kept mixing silence";
    player.play(Effect::select, 1, 1);
    EXPECT_FALSE(player.isResting());
    const std::vector<SoundPlayer::Played> played = player.played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played.back().effect, Effect::select);
}

TEST_F(SoundPlayerTest, MissingOrBrokenFilesLeaveTheirEffectsSilent) {
    test::TempDir folder;
    QFile::copy(sourceSounds + QStringLiteral("/select.wav"), QString::fromStdString(folder / "select.wav"));
    // Two files here begin like WAV but hold no loadable audio, so their effects get no voices. No
    // scan file exists at all.
    test::writeFile(folder / "gulp.wav", "RIFF\x10\0\0\0WAVEnot audio");
    test::writeFile(folder / "tick.wav", std::string("RIFF\xff\xff\xff\x7fWAVEdata\xff\xff\xff\x7f", 20));
    SoundPlayer player{QString::fromStdString(folder.path())};
    EXPECT_EQ(player.loadedVoices(Effect::select), 6);
    EXPECT_EQ(player.loadedVoices(Effect::gulp), 0);
    EXPECT_EQ(player.loadedVoices(Effect::tick), 0);
    EXPECT_EQ(player.loadedVoices(Effect::scan), 0);
    player.play(Effect::gulp, 1, 1);
    player.play(Effect::scan, 1, 1);
    player.play(Effect::select, 1, 1);
    ASSERT_EQ(player.played().size(), 1u);
    EXPECT_EQ(player.played()[0].effect, Effect::select);

    // A folder that does not exist leaves every effect silent.
    SoundPlayer nothing{QStringLiteral("/nonexistent")};
    nothing.play(Effect::success, 1, 1);
    EXPECT_TRUE(nothing.played().empty());
}

TEST(SoundPlayerRules, GulpRateClimbsThePentatonicScale) {
    // The gulp climbs the major pentatonic, 0, 2, 4, 7 and 9 semitones in each octave, and then
    // holds at 28. The rate is 2^(semitones / 12). Position 5 gives 12 semitones and a rate of 2.
    // Position 12 gives 28 semitones, about 5.0397.
    const int semitones[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24, 26, 28, 28, 28};
    for (int position = 0; position < 15; ++position)
        EXPECT_FLOAT_EQ(SoundPlayer::gulpRate(position),
                        std::pow(2.0f, static_cast<float>(semitones[position]) / 12.0f))
            << position;
    EXPECT_EQ(SoundPlayer::gulpRate(0), 1.0f);
    EXPECT_EQ(SoundPlayer::gulpRate(5), 2.0f);
    EXPECT_EQ(SoundPlayer::gulpRate(10), 4.0f);
    EXPECT_NEAR(SoundPlayer::gulpRate(12), 5.0397f, 1e-4);
    EXPECT_EQ(SoundPlayer::gulpRate(1000), SoundPlayer::gulpRate(12));
}

TEST(SoundPlayerRules, EffectsByRawValue) {
    for (Effect effect : SoundPlayer::allEffects)
        EXPECT_EQ(SoundPlayer::effectFromRawValue(SoundPlayer::rawValue(effect)), effect);
    // Names are matched with case, so "Gulp" finds nothing while the raw names are lower case.
    EXPECT_EQ(SoundPlayer::effectFromRawValue("Gulp"), std::nullopt);
    EXPECT_EQ(SoundPlayer::rawValue(Effect::failure), "failure");
}

// The frames of a recorded WAV as mono floats (PCM 16 or float 32, any channel count).
struct Recording {
    int rate = 0;
    std::vector<float> samples;
};

// Walks the RIFF chunks that follow the 12-byte file header, reading every field little-endian.
// From the data chunk it keeps only the first channel of each frame, converted to a float. It
// returns nullopt when no data chunk arrives, the frame size is zero, or the format is neither PCM
// 16 nor float 32.
std::optional<Recording> readRecording(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return std::nullopt;
    const auto u16 = [&](std::size_t at) {
        return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    int format = 0, channels = 0, bits = 0;
    Recording recording;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t length = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            format = u16(body);
            channels = u16(body + 2);
            recording.rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
            // For WAVE_FORMAT_EXTENSIBLE the real format code is the first field of the sub-format
            // GUID, 24 bytes into the fmt body.
            if (format == 0xFFFE) format = u16(body + 24); // the sub-format of an extensible header
        } else if (id == "data") {
            // The wave driver may still be writing. The declared length is then clipped to the
            // bytes actually on disk.
            length = std::min(length, bytes.size() - body); // a header not yet finalised
            // Bytes per frame. For example, 2 channels of 16 bits make 4 bytes, of which only the
            // first 2 are read.
            const int frame = channels * bits / 8;
            if (frame <= 0) return std::nullopt;
            for (std::size_t f = body; f + frame <= body + length; f += frame) {
                float value = 0;
                if (format == 3 && bits == 32)
                    std::memcpy(&value, &bytes[f], 4);
                else if (format == 1 && bits == 16)
                    value = static_cast<std::int16_t>(u16(f)) / 32768.0f;
                else
                    return std::nullopt;
                recording.samples.push_back(value);
            }
            return recording;
        }
        // RIFF pads each chunk body to an even length, so an odd length skips one extra byte.
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

// The index of the last sample louder than the recording's noise floor.
std::optional<std::size_t> lastLoudSample(const Recording& recording) {
    // The loop counts down with i-- > 0, so an empty recording yields nullopt without
    // underflowing.
    for (std::size_t i = recording.samples.size(); i-- > 0;)
        if (std::abs(recording.samples[i]) > 0.02f) return i;
    return std::nullopt;
}

// Runs one test of this suite again in a child process with an OpenAL Soft
// configuration of its own (the library reads it once, when it starts).
// A child that records what it plays learns the file's path from
// BRIGHTNOOK_SOUND_RECORDING.
void runChild(const std::string& test, const std::string& configuration, const std::string& recording = {}) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // ALSOFT_DRIVERS is removed so that it cannot override the drivers line in the child's
    // configuration file.
    environment.remove(QStringLiteral("ALSOFT_DRIVERS"));
    environment.insert(QStringLiteral("ALSOFT_CONF"), QString::fromStdString(configuration));
    environment.insert(QStringLiteral("BRIGHTNOOK_SOUND_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("BRIGHTNOOK_SOUND_RECORDING"), QString::fromStdString(recording));
    child.setProcessEnvironment(environment);
    // The child is this same test binary, filtered to the one test. A nonzero exit fails the
    // parent and prints the child's output.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromStdString("--gtest_filter=" + test)});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

bool inChild() { return std::getenv("BRIGHTNOOK_SOUND_CHILD") != nullptr; }

TEST(SoundPlayerDevices, WithoutAnAudioDeviceEverythingStaysSilent) {
    // The parent writes a configuration naming a driver that does not exist, so the child opens no
    // device.
    if (!inChild()) {
        test::TempDir temp;
        test::writeFile(temp / "alsoft.conf", "drivers=nosuchdriver\n");
        runChild("SoundPlayerDevices.WithoutAnAudioDeviceEverythingStaysSilent", temp / "alsoft.conf");
        return;
    }
    QSettings().remove(QStringLiteral("soundEnabled"));
    SoundPlayer player{sourceSounds};
    EXPECT_FALSE(player.hasDevice());
    for (Effect effect : SoundPlayer::allEffects) {
        EXPECT_EQ(player.loadedVoices(effect), 0);
        // With no device, no effect loads a voice, and playing any of them records nothing.
        player.play(effect, SoundPlayer::gulpRate(3), 1);
    }
    EXPECT_TRUE(player.played().empty());
}

// OpenAL Soft's wave driver writes what was played to a file.
TEST(SoundPlayerDevices, GulpAtRateTwoSoundsAnOctaveUpInHalfTheTime) {
    if (inChild()) {
        QSettings().remove(QStringLiteral("soundEnabled"));
        // The parent always sets BRIGHTNOOK_SOUND_RECORDING in the child's environment, so getenv
        // does not return null here.
        const std::string output = std::getenv("BRIGHTNOOK_SOUND_RECORDING");
        const auto recorded = [&] { return readRecording(test::readFile(output)); };
        {
            SoundPlayer player{sourceSounds};
            // The device writes its mix as it goes: a tenth of a second of it first.
            ASSERT_TRUE(test::waitUntil([&] {
                const auto recording = recorded();
                return recording && recording->rate > 0 &&
                    recording->samples.size() > static_cast<std::size_t>(recording->rate / 10);
            })) << "the device never started writing";
            player.play(Effect::gulp, 2, 1);
            player.waitUntilIdle();
            // Then the whole gulp, and a tenth of a second of quiet after it.
            ASSERT_TRUE(test::waitUntil([&] {
                const auto recording = recorded();
                const auto last = recording ? lastLoudSample(*recording) : std::nullopt;
                return last && recording->samples.size() - *last > static_cast<std::size_t>(recording->rate / 10);
            })) << "the gulp never reached the recording";
        } // closing the device completes the file
        return;
    }
    test::TempDir temp;
    const std::string output = temp / "played.wav";
    test::writeFile(temp / "alsoft.conf", "drivers=wave\n[wave]\nfile=" + output + "\n");
    runChild("SoundPlayerDevices.GulpAtRateTwoSoundsAnOctaveUpInHalfTheTime", temp / "alsoft.conf", output);

    const auto recording = readRecording(test::readFile(output));
    ASSERT_TRUE(recording.has_value()) << "no recording at " << output;
    ASSERT_GT(recording->rate, 0);
    const auto& samples = recording->samples;
    // first starts past the end and last starts at 0, so any sample above 0.02 moves both.
    std::size_t first = samples.size(), last = 0;
    float peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float level = std::abs(samples[i]);
        peak = std::max(peak, level);
        if (level > 0.02f) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_GT(peak, 0.1f) << "the gulp was silent";
    // The span runs between the first and last loud samples. For example, at 44100 Hz, samples
    // 6615 apart give 0.15 s.
    const double seconds = static_cast<double>(last - first) / recording->rate;
    // The gulp lasts 0.3 s at its own pitch; an octave up takes half of that.
    EXPECT_GT(seconds, 0.11);
    EXPECT_LT(seconds, 0.19);
}

} // namespace
} // namespace brightnook
