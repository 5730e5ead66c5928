/*
 * Tests the tool models that AppModel builds in a sandbox: temporary paths, full disk access
 * granted, a fixed volume space and a SoundPlayer with no sound folder. The tests check that each
 * signal fires only on a real change. They also check the rules that keep a tool from entering
 * cleaning or done without a show or a celebration, and what dismissing a celebration resets. A
 * last test checks that Updater stays idle and explains why when the main bundle lacks a usable
 * key.
 */
#include "app/duplicates/DuplicatesModel.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "core/platform/MainBundle.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

class ToolModelsTest : public ::testing::Test {
protected:
    std::unique_ptr<AppModel> make() {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{1, 2}; };
        environment.sounds = &sounds;
        return std::make_unique<AppModel>(environment);
    }
    test::TempDir temp;
    // The sound folder does not exist, so no effect loads a voice and nothing plays during these
    // tests.
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
};

// The Uninstaller and Duplicates models share their members; one body checks both.
template <class Model>
void checkCleaningTool(Model& model) {
    QSignalSpy phase(&model, &Model::phaseChanged);
    QSignalSpy celebration(&model, &Model::celebrationChanged);
    QSignalSpy show(&model, &Model::showChanged);
    QSignalSpy report(&model, &Model::lastReportChanged);

    // Tools start in welcome, so setting welcome is no change and emits nothing.
    model.setPhase(Phase::welcome);
    EXPECT_EQ(phase.count(), 0);
    model.setCelebration(Celebration{QStringLiteral("Removed"), 10, {}, {}});
    model.setCelebration(Celebration{QStringLiteral("Reworded"), 10, {}, {}}); // headline only
    EXPECT_EQ(celebration.count(), 1);
    // Not announced, but kept: the overlay reads it when it next draws.
    EXPECT_EQ(model.celebration()->headline, QStringLiteral("Reworded"));
    CleaningShow cleaning;
    cleaning.title = QStringLiteral("Removing");
    model.setShow(cleaning);
    // The same show set twice emits once.
    model.setShow(cleaning);
    EXPECT_EQ(show.count(), 1);

    // Without a last report, undo and purge leave everything as it is.
    model.setPhase(Phase::done);
    // With no last report, undo and purge are both no-ops.
    model.undo();
    model.purge();
    EXPECT_EQ(model.phase(), Phase::done);
    EXPECT_FALSE(model.isRestoring());
    EXPECT_FALSE(model.isPurged());
    EXPECT_TRUE(model.celebration().has_value());

    RemovalReport removal;
    removal.records.push_back(RemovalRecord{});
    // This emits the first lastReportChanged. Dismissing the celebration clears the report and
    // emits the second.
    model.setLastReport(removal);
    // Dismissing moves the tool to results and clears the celebration, the show and the last
    // report together.
    model.dismissCelebration();
    EXPECT_EQ(model.phase(), Phase::results);
    EXPECT_FALSE(model.celebration().has_value());
    EXPECT_FALSE(model.show().has_value());
    EXPECT_FALSE(model.lastReport().has_value());
    EXPECT_EQ(report.count(), 2);

    // Dismissing again changes nothing.
    const int phases = static_cast<int>(phase.count());
    model.dismissCelebration();
    EXPECT_EQ(phase.count(), phases);
    // The celebration count stays at 2, one emission for the set and one for the dismiss, so the
    // second dismiss emitted nothing.
    EXPECT_EQ(celebration.count(), 2);
}

TEST_F(ToolModelsTest, UninstallerAndDuplicates) {
    auto app = make();
    checkCleaningTool(*app->uninstaller());
    checkCleaningTool(*app->duplicates());
}

// A tool in cleaning without a show, or done without a celebration, would
// leave the window covered with no overlay and no button to press.
TEST_F(ToolModelsTest, NeverCoveredWithoutSomethingToShow) {
    auto app = make();
    CleaningShow cleaning;
    cleaning.title = QStringLiteral("Removing");
    // Every tool that AppModel lists must keep these rules, not only the cleaning tools checked
    // above.
    for (ToolModel* tool : app->tools()) {
        QSignalSpy phase(tool, &ToolModel::phaseChanged);
        // setPhase reports a refusal by returning false, and the phase stays at welcome.
        EXPECT_FALSE(tool->setPhase(Phase::cleaning));
        EXPECT_FALSE(tool->setPhase(Phase::done));
        EXPECT_EQ(tool->phase(), Phase::welcome);
        EXPECT_EQ(phase.count(), 0);

        // beginCleaning installs the show and the phase together, so the cleaning rule is met.
        tool->beginCleaning(cleaning);
        EXPECT_EQ(tool->phase(), Phase::cleaning);
        tool->setShow(std::nullopt); // refused while cleaning
        EXPECT_TRUE(tool->show().has_value());
        EXPECT_FALSE(tool->setPhase(Phase::done));
        EXPECT_EQ(tool->phase(), Phase::cleaning);

        tool->finishCleaning(Celebration{QStringLiteral("Removed"), 5, {}, {}});
        EXPECT_EQ(tool->phase(), Phase::done);
        tool->setCelebration(std::nullopt); // refused while done
        EXPECT_TRUE(tool->celebration().has_value());
        // Setting the current phase returns true and emits nothing. The three emissions counted
        // below are cleaning, done and results.
        EXPECT_TRUE(tool->setPhase(Phase::done)); // already there

        // Leaving first, clearing after, is the way out.
        EXPECT_TRUE(tool->setPhase(Phase::results));
        // Once the phase is results, clearing the celebration and the show is no longer refused.
        tool->setCelebration(std::nullopt);
        tool->setShow(std::nullopt);
        EXPECT_FALSE(tool->celebration().has_value());
        EXPECT_FALSE(tool->show().has_value());
        EXPECT_EQ(phase.count(), 3);
    }
}

TEST_F(ToolModelsTest, SlimmerNotifiesOnlyOnChange) {
    auto app = make();
    SlimmerModel& slimmer = *app->slimmer();
    QSignalSpy restoring(&slimmer, &SlimmerModel::restoringIDChanged);
    QSignalSpy flag(&slimmer, &ToolModel::isRestoringChanged);
    // Setting the same id a second time emits nothing, so the count stays at 2: one for "a" and
    // one for clearing it.
    slimmer.setRestoringID("a");
    EXPECT_TRUE(slimmer.isRestoring()); // restoring exactly while there is a record
    slimmer.setRestoringID("a");
    slimmer.setRestoringID(std::nullopt);
    EXPECT_FALSE(slimmer.isRestoring());
    EXPECT_EQ(restoring.count(), 2);
    EXPECT_EQ(flag.count(), 2);
    // The slimmer refers back to the AppModel that owns it.
    EXPECT_EQ(&slimmer.app(), app.get());
}

TEST(Updater, CopyWithoutKeyExplainsAndStaysIdle) {
    platform::MainBundleInfo bundle;
    bundle.path = "/opt/Brightnook.app";
    bundle.info = {{"CFBundleIdentifier", "com.brightnook.Brightnook"}, {"CFBundleShortVersionString", "1.0"}};
    // The main bundle is process-wide test state. It is reset at the end so that later tests see
    // no bundle.
    platform::setMainBundleForTesting(bundle);

    Updater updater;
    QStringList shown;
    updater.setPresenterForTesting([&](const QString& text) { shown.append(text); });
    EXPECT_EQ(updater.cannotUpdate(), QStringLiteral("This copy has no key to verify updates"));

    QSignalSpy phase(&updater, &Updater::phaseChanged);
    // None of these calls moves the phase from idle. Between them the reason is presented exactly
    // once.
    updater.start();
    updater.check();
    updater.checkForUpdatesCommand();
    EXPECT_EQ(updater.phase().kind, Updater::Phase::Kind::idle);
    EXPECT_EQ(phase.count(), 0);
    EXPECT_EQ(shown, QStringList{QStringLiteral("This copy has no key to verify updates")});
    EXPECT_FALSE(updater.reportsResult());
    EXPECT_FALSE(updater.replaceApp());

    // A key of the wrong length counts as none; with a good key the next test speaks.
    bundle.info["BrightnookUpdateKey"] = "c2hvcnQ=";
    platform::setMainBundleForTesting(bundle);
    EXPECT_EQ(updater.cannotUpdate(), QStringLiteral("This copy has no key to verify updates"));
    // With a 32-byte key the key message goes away. The bundle path, which lacks ".app", then
    // gives the next reason.
    bundle.info["BrightnookUpdateKey"] = QByteArray(32, 'k').toBase64().toStdString();
    bundle.path = "/opt/Brightnook";
    platform::setMainBundleForTesting(bundle);
    EXPECT_EQ(updater.cannotUpdate(), QStringLiteral("This copy is not an installed app"));
    platform::setMainBundleForTesting(std::nullopt);
}

} // namespace
} // namespace brightnook
