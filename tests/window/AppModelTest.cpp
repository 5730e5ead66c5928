/*
 * Checks the root application model through a fixture that builds it over a sandbox, with full
 * disk access, volume figures and the sound player all supplied by the test. Each test calls
 * make() for a fresh model and changes the fixture's access flag or volume figures. It then drives
 * the three tools' phases and celebrations and observes the derived theme, busy flag, lifetime
 * total and disk figures, together with their change signals. QSettings is cleared around every
 * test, so a total stored by one model is seen by the next make() in the same test but never by
 * another test.
 */
#include "app/diskmap/DiskMapModel.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/window/AppModel.h"
#include "app/window/Application.h"
#include "tests/support/TestSupport.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brightnook {
namespace {

// A root model over a sandbox, with a volume whose figures the test sets and
// a silent player of its own.
class AppModelTest : public ::testing::Test {
protected:
    // Settings are process-wide and persist on disk, so clearing at both ends makes every test
    // start with no stored lifetime total.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    // Builds a new model on each call. The lambdas capture this, so later changes to access and
    // volume are seen on the model's next read, and every volume read is counted and its path
    // recorded.
    std::unique_ptr<AppModel> make() {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        environment.fullDiskAccess = [this] { return access; };
        environment.volumeSpace = [this](const std::string& path) {
            ++diskReads;
            lastDiskPath = path;
            return volume;
        };
        environment.sounds = &sounds;
        return std::make_unique<AppModel>(environment);
    }

    test::TempDir temp;
    // Every model that make() builds shares this player, so its switch carries from one model to
    // the next within a test.
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    bool access = true;
    // 400 free of 1000 total; tests replace it, or set nullopt to make the volume unreadable.
    std::optional<DiskUsage::VolumeSpace> volume = DiskUsage::VolumeSpace{400, 1000};
    int diskReads = 0;
    std::string lastDiskPath;
};

// With nothing stored and access denied, the model starts in the uninstall section with the violet
// theme and a zero total, and reads the disk once at creation.
TEST_F(AppModelTest, FirstLaunch) {
    access = false;
    auto model = make();
    EXPECT_EQ(model->section(), Section::uninstall);
    EXPECT_EQ(model->theme(), Theme::violet());
    EXPECT_EQ(model->lifetimeBytes(), 0);
    EXPECT_FALSE(model->hasFullDiskAccess());
    EXPECT_FALSE(model->accessPromptDismissed());
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->diskFree(), 400);
    EXPECT_EQ(model->diskTotal(), 1000);
    // The creation-time volume read goes to the sandbox's home, not the real one.
    EXPECT_EQ(lastDiskPath, model->paths().home);
    ASSERT_NE(model->uninstaller(), nullptr);
    ASSERT_NE(model->slimmer(), nullptr);
    ASSERT_NE(model->duplicates(), nullptr);
    ASSERT_NE(model->diskMap(), nullptr);
    EXPECT_EQ(model->uninstaller()->phase(), Phase::welcome);
    // Reading the total at creation does not write it back.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("lifetimeBytes")));
}

TEST_F(AppModelTest, ThemeRule) {
    struct Case {
        const char* why;
        Section section;
        Phase uninstaller, slimmer, duplicates;
        std::int64_t uninstallerBytes, slimmerBytes, duplicatesBytes; // -1: no celebration
        const char* theme;
    };
    // By the expected names, a tool in done whose celebration freed at least one byte turns the
    // theme mint over any section. Otherwise the section picks the palette: slim gives ocean, map
    // cosmos, duplicates amber and uninstall violet. A zero-byte celebration or a celebration
    // outside done changes nothing.
    const std::vector<Case> cases{
        {"section palette", Section::slim, Phase::results, Phase::results, Phase::results, -1, -1, -1, "ocean"},
        {"map", Section::map, Phase::welcome, Phase::welcome, Phase::welcome, -1, -1, -1, "cosmos"},
        {"nothing freed keeps the section", Section::slim, Phase::done, Phase::results, Phase::results, 0, -1, -1,
         "ocean"},
        {"slim freed one byte", Section::duplicates, Phase::results, Phase::done, Phase::results, -1, 1, -1, "mint"},
        {"done without celebration", Section::duplicates, Phase::results, Phase::results, Phase::done, -1, -1, -1,
         "amber"},
        {"celebration but not done", Section::uninstall, Phase::results, Phase::results, Phase::cleaning, -1, -1, 50,
         "violet"},
        {"any later tool", Section::map, Phase::done, Phase::results, Phase::done, 0, -1, 9, "mint"},
    };
    // A negative byte count stands for no celebration; any other count, zero included, makes one.
    const auto celebration = [](std::int64_t bytes) -> std::optional<Celebration> {
        if (bytes < 0) return std::nullopt;
        return Celebration{QStringLiteral("Done"), bytes, {}, {}};
    };
    for (const Case& c : cases) {
        auto model = make();
        model->setSection(c.section);
        // The celebration goes in before the phase, since a tool needs a celebration to enter
        // done.
        model->uninstaller()->setCelebration(celebration(c.uninstallerBytes));
        model->uninstaller()->setPhase(c.uninstaller);
        model->slimmer()->setCelebration(celebration(c.slimmerBytes));
        model->slimmer()->setPhase(c.slimmer);
        model->duplicates()->setCelebration(celebration(c.duplicatesBytes));
        model->duplicates()->setPhase(c.duplicates);
        EXPECT_EQ(model->theme().name, QString::fromLatin1(c.theme)) << c.why;
    }
}

// Counts themeChanged over violet to ocean, ocean to mint, mint kept on the map, then mint to
// cosmos: only the three real changes fire.
TEST_F(AppModelTest, ThemeChangedFiresOnlyOnRealChanges) {
    auto model = make();
    QSignalSpy spy(model.get(), &AppModel::themeChanged);
    model->setSection(Section::uninstall); // same section
    EXPECT_EQ(spy.count(), 0);
    model->setSection(Section::slim);
    EXPECT_EQ(spy.count(), 1);
    model->slimmer()->setCelebration(Celebration{QStringLiteral("Slimmed"), 10, {}, {}});
    model->slimmer()->setPhase(Phase::done);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(model->theme(), Theme::mint());
    model->setSection(Section::map); // still mint
    EXPECT_EQ(spy.count(), 2);
    // Leaving done drops the mint override, so the map's own cosmos shows and the signal fires a
    // third time.
    model->slimmer()->setPhase(Phase::results);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(model->theme(), Theme::cosmos());
}

// Busy means some tool is cleaning or the slimmer is restoring a record, and scanning does not
// count. Each model starts idle, so a busy case expects exactly one isBusyChanged.
TEST_F(AppModelTest, BusyRule) {
    struct Case {
        const char* why;
        Phase uninstaller, slimmer, duplicates;
        bool uninstallerRestoring;
        bool slimRestoring;
        bool busy;
    };
    const std::vector<Case> cases{
        {"idle", Phase::results, Phase::done, Phase::welcome, false, false, false},
        {"uninstaller cleans", Phase::cleaning, Phase::results, Phase::results, false, false, true},
        {"slim cleans", Phase::results, Phase::cleaning, Phase::results, false, false, true},
        {"duplicates cleans", Phase::results, Phase::results, Phase::cleaning, false, false, true},
        {"scanning is not busy", Phase::scanning, Phase::scanning, Phase::scanning, false, false, false},
        {"slim restores", Phase::done, Phase::results, Phase::done, false, true, true},
    };
    for (const Case& c : cases) {
        auto model = make();
        QSignalSpy spy(model.get(), &AppModel::isBusyChanged);
        // Cleaning needs a show and done a celebration.
        for (ToolModel* tool : model->tools()) {
            tool->setShow(CleaningShow{});
            tool->setCelebration(Celebration{});
        }
        model->uninstaller()->setPhase(c.uninstaller);
        model->slimmer()->setPhase(c.slimmer);
        model->duplicates()->setPhase(c.duplicates);
        // A restoring ID makes the slimmer busy even while its phase is results.
        if (c.slimRestoring) model->slimmer()->setRestoringID("record-1");
        EXPECT_EQ(model->isBusy(), c.busy) << c.why;
        EXPECT_EQ(spy.count(), c.busy ? 1 : 0) << c.why;
    }
}

// From a stored 5000, adding 1000 gives 6000 and subtracting 1000 gives 5000 again. Each result is
// stored, and each call rereads the disk once.
TEST_F(AppModelTest, AddFreedUpAndDownIsStoredAndRereadsTheDisk) {
    QSettings().setValue(QStringLiteral("lifetimeBytes"), 5000);
    auto model = make();
    EXPECT_EQ(model->lifetimeBytes(), 5000);
    const int readsAtStart = diskReads;
    QSignalSpy lifetime(model.get(), &AppModel::lifetimeBytesChanged);
    QSignalSpy free(model.get(), &AppModel::diskFreeChanged);

    // The next read reports 1400 free; the model takes the figure as read.
    volume = DiskUsage::VolumeSpace{1400, 1000};
    model->addFreed(1000);
    EXPECT_EQ(model->lifetimeBytes(), 6000);
    EXPECT_EQ(QSettings().value(QStringLiteral("lifetimeBytes")).toLongLong(), 6000);
    EXPECT_EQ(model->diskFree(), 1400);

    // The volume still reads 1400, so this read finds nothing new and emits no diskFreeChanged.
    model->addFreed(-1000);
    EXPECT_EQ(model->lifetimeBytes(), 5000);
    EXPECT_EQ(QSettings().value(QStringLiteral("lifetimeBytes")).toLongLong(), 5000);
    EXPECT_EQ(diskReads - readsAtStart, 2);
    EXPECT_EQ(lifetime.count(), 2);
    EXPECT_EQ(free.count(), 1); // the second read found the same figures

    // Below zero after a reset: kept and stored as it is, and read so at the next start.
    model->setLifetimeBytes(0);
    // 0 - 300 = -300: the total is not clamped at zero.
    model->addFreed(-300);
    EXPECT_EQ(model->lifetimeBytes(), -300);
    // A fresh model reads the stored -300 back from the settings.
    EXPECT_EQ(make()->lifetimeBytes(), -300);
}

// Setting the same value emits nothing but still writes the key, unlike creation, which never
// writes it.
TEST_F(AppModelTest, LifetimeSetterStoresEvenWhenUnchanged) {
    auto model = make();
    QSignalSpy spy(model.get(), &AppModel::lifetimeBytesChanged);
    model->setLifetimeBytes(0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(QSettings().contains(QStringLiteral("lifetimeBytes")));
}

// A stored value that does not convert to a number yields zero rather than an error.
TEST_F(AppModelTest, StoredLifetimeThatIsNoNumberReadsAsZero) {
    QSettings().setValue(QStringLiteral("lifetimeBytes"), QStringLiteral("lots"));
    EXPECT_EQ(make()->lifetimeBytes(), 0);
}

// A sandboxed run keeps what it cleans to itself: its total is stored in
// the sandbox's home, and the user's settings never see it.
TEST_F(AppModelTest, ASandboxKeepsItsSettingsInside) {
    // The user's settings file is noted before any move, for the last check that it never gets the
    // total.
    const QString userSettings = QSettings().fileName();
    Application::placeSettings(SystemPaths::live());
    EXPECT_EQ(QSettings().fileName(), userSettings) << "the live locations keep Qt's place";

    // placeSettings changes the QSettings paths for the whole process. The guard points both
    // formats back at XDG_CONFIG_HOME as the test ends, so the tests after it do not write into
    // the sandbox.
    Application::placeSettings(SystemPaths::sandbox(temp.path()));
    struct Restore {
        ~Restore() {
            const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        }
    } restore;
    // A throwaway model's 288 bytes land in a file under the sandbox's home/.config, and a second
    // model reads them back.
    make()->addFreed(288);
    const QString inside = QSettings().fileName();
    EXPECT_TRUE(inside.startsWith(QString::fromStdString(temp.path() + "/home/.config/"))) << inside.toStdString();
    EXPECT_NE(test::readFile(inside.toStdString()).find("lifetimeBytes=288"), std::string::npos);
    EXPECT_EQ(make()->lifetimeBytes(), 288);
    // Passes when the user's file is absent, or is present but lacks the key.
    EXPECT_FALSE(test::exists(userSettings.toStdString()) &&
                 test::readFile(userSettings.toStdString()).find("lifetimeBytes") != std::string::npos);
}

// An unreadable volume at creation leaves both figures at zero. After one good read of 10 of 20,
// later failed reads, from refreshDisk or addFreed, keep those figures and emit no change.
TEST_F(AppModelTest, RefreshDiskKeepsTheLastFiguresWhenTheVolumeCannotBeRead) {
    volume = std::nullopt;
    auto model = make();
    EXPECT_EQ(model->diskFree(), 0);
    EXPECT_EQ(model->diskTotal(), 0);

    volume = DiskUsage::VolumeSpace{10, 20};
    model->refreshDisk();
    EXPECT_EQ(model->diskFree(), 10);
    EXPECT_EQ(model->diskTotal(), 20);

    QSignalSpy free(model.get(), &AppModel::diskFreeChanged);
    QSignalSpy total(model.get(), &AppModel::diskTotalChanged);
    volume = std::nullopt;
    model->refreshDisk();
    model->addFreed(5);
    EXPECT_EQ(model->diskFree(), 10);
    EXPECT_EQ(model->diskTotal(), 20);
    EXPECT_EQ(free.count() + total.count(), 0);
}

TEST_F(AppModelTest, SoundSwitchGoesThroughThePlayer) {
    auto model = make();
    // With nothing stored, sounds are on.
    EXPECT_TRUE(model->soundEnabled()); // nothing stored: sounds are on
    QSignalSpy spy(model.get(), &AppModel::soundEnabledChanged);
    model->setSoundEnabled(false);
    EXPECT_FALSE(model->soundEnabled());
    EXPECT_FALSE(sounds.isEnabled());
    // Turning sound off reaches the shared player, and setting false a second time emits nothing
    // more.
    model->setSoundEnabled(false);
    EXPECT_EQ(spy.count(), 1);
    // A new model reads the switch from the player.
    EXPECT_FALSE(make()->soundEnabled());
}

// Access is read again on each refresh, but two refreshes after it turns on emit only one change.
TEST_F(AppModelTest, FullDiskAccessIsReadAgainOnRequest) {
    access = false;
    auto model = make();
    QSignalSpy spy(model.get(), &AppModel::hasFullDiskAccessChanged);
    access = true;
    model->refreshFullDiskAccess();
    model->refreshFullDiskAccess();
    EXPECT_TRUE(model->hasFullDiskAccess());
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
} // namespace brightnook
