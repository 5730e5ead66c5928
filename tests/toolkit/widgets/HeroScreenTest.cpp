/*
 * Tests ScanningCenter's icon transitions and HeroScreen's two states: the welcome, with the orb
 * button and perhaps the access request, and the scan, with the scanning centre, labels and orb
 * progress. A fixture builds a fresh model and hero with a chosen access answer and shows the hero
 * at a fixed size, so geometry can be compared across state changes. Each test records where the
 * title block and orb sit and checks they stay put while opacity animations run. The shared
 * picture check comes from the overlays' tests.
 */
#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/window/AppModel.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace brightnook {

// Declared outside the anonymous namespace so that it links to the single definition in the same
// named namespace.
bool showsSomething(const QImage& picture); // OverlaysTest.cpp

namespace {

TEST(ScanningCenter, ANewIconObjectTransitionsTheSameOneStays) {
    ScanningCenter center;
    const QIcon first = Symbols::icon(QStringLiteral("shippingbox.fill"), Qt::white);
    const QIcon second = Symbols::icon(QStringLiteral("shippingbox.fill"), Qt::white); // same look, new object
    struct Step {
        QIcon icon;
        int transitions;
    };
    // Transitions count new icon objects, not new looks. Tracing it: an empty icon at the start
    // gives 0; first gives 1; first again and a copy of first stay at 1; second, alike but a new
    // object, gives 2; going back to empty gives 3, and empty again stays at 3.
    const std::vector<Step> steps{
        {QIcon(), 0},                                  // nothing shown yet: the magnifying glass stays
        {first, 1},   {first, 1},   {QIcon(first), 1}, // a copy is the same object
        {second, 2},  {QIcon(), 3}, {QIcon(), 3},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        center.setIcon(steps[i].icon);
        EXPECT_EQ(center.transitions(), steps[i].transitions) << "step " << i;
    }
}

class HeroScreenTest : public ::testing::Test {
protected:
    // Each call replaces the model and the hero, so a test can build the screen again with a
    // different access answer.
    void make(bool access) {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        // Captures access by value, so the answer is fixed for that model.
        environment.fullDiskAccess = [access] { return access; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{1, 2}; };
        environment.sounds = &sounds;
        model = std::make_unique<AppModel>(environment);
        hero = std::make_unique<HeroScreen>(
            *model, QStringLiteral("Uninstall for real"),
            QStringLiteral("Remove apps together with everything they leave around your Mac."), QStringLiteral("Scan"),
            Theme::violet());
        // Shown at a fixed size and waited on until exposed, so the geometry read later is the
        // laid-out one.
        hero->resize(946, 760);
        hero->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(hero.get()));
    }
    test::TempDir temp;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    std::unique_ptr<AppModel> model;
    std::unique_ptr<HeroScreen> hero;
};

TEST_F(HeroScreenTest, WelcomeShowsTheButtonAndTheRequestOnlyWhenAccessIsMissing) {
    make(true);
    EXPECT_TRUE(hero->orbButton()->isVisible());
    EXPECT_FALSE(hero->scanningCenter()->isVisible());
    EXPECT_EQ(hero->orbButton()->title(), QStringLiteral("Scan"));
    EXPECT_FALSE(hero->banner()->isVisible());
    // Even with no banner, the lower block keeps at least its fixed height, so the welcome does
    // not shift when the request comes or goes.
    EXPECT_GE(hero->lowerBlock()->height(), HeroScreen::lowerBlockHeight); // empty, but it keeps its place
    // With no scan running the orb holds no progress value at all, not a zero.
    EXPECT_FALSE(hero->orb()->progress().has_value());
    EXPECT_EQ(hero->orb()->diameter(), HeroScreen::orbDiameter);
    EXPECT_TRUE(showsSomething(hero->grab().toImage()));
    QSignalSpy action(hero.get(), &HeroScreen::actionTriggered);
    hero->orbButton()->click();
    EXPECT_EQ(action.count(), 1);

    make(false);
    EXPECT_TRUE(hero->banner()->isVisible());
    EXPECT_EQ(hero->banner()->titleLabel()->text(), QStringLiteral("Give Brightnook Full Disk Access"));
    // The banner's row is held to the hero's own banner width.
    EXPECT_LE(hero->banner()->titleLabel()->parentWidget()->width(), HeroScreen::bannerWidth);
    // Closing it in the hero only sets the dismissal.
    hero->banner()->closeButton()->click();
    EXPECT_TRUE(model->accessPromptDismissed());
    EXPECT_FALSE(hero->banner()->isVisible());
    EXPECT_FALSE(hero->isScanning());
}

TEST_F(HeroScreenTest, ScanningKeepsTheTitlesPlaceAndShowsWhatIsLookedAt) {
    make(false);
    // Places recorded before scanning, to be compared after the fade both ways.
    const QRect titlePlace = hero->titleBlock()->geometry();
    const QRect orbPlace = hero->orb()->geometry();
    // Progress given before scanning starts still shows on the orb once scanning does.
    hero->setProgress(0.4);
    hero->setScanning(true);
    EXPECT_TRUE(hero->scanningCenter()->isVisible());
    EXPECT_FALSE(hero->orbButton()->isVisible());
    EXPECT_FALSE(hero->banner()->isVisible());
    EXPECT_TRUE(hero->lookingLabel()->isVisible());
    EXPECT_EQ(hero->lookingLabel()->text(), QStringLiteral("Looking around…"));
    // A single space keeps the name line's height before any name arrives, so the labels do not
    // jump.
    EXPECT_EQ(hero->scanningNameLabel()->text(), QStringLiteral(" ")); // nothing shown yet: a blank line
    EXPECT_EQ(hero->orb()->progress(), std::optional<double>(0.4));
    // Energy is 1 while scanning and drops to 0 when it ends.
    EXPECT_EQ(hero->orb()->energy(), 1);
    hero->setScanningName(QStringLiteral("Example.app"));
    hero->setProgress(0.7);
    EXPECT_EQ(hero->scanningNameLabel()->text(), QStringLiteral("Example.app"));
    EXPECT_EQ(hero->orb()->progress(), std::optional<double>(0.7));
    // The title fades out over time, so the test waits until its opacity falls below 0.01.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hero->titleOpacity() < 0.01; }, 30000));
    // Nothing jumps: the title block fades but keeps its place.
    EXPECT_EQ(hero->titleBlock()->geometry(), titlePlace);
    EXPECT_EQ(hero->orb()->geometry(), orbPlace);
    EXPECT_TRUE(showsSomething(hero->grab().toImage()));

    hero->setScanning(false);
    // Ending the scan clears the orb's progress, not just hides it.
    EXPECT_FALSE(hero->orb()->progress().has_value());
    EXPECT_EQ(hero->orb()->energy(), 0);
    EXPECT_TRUE(hero->orbButton()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hero->titleOpacity() > 0.99; }, 30000));
    EXPECT_EQ(hero->titleBlock()->geometry(), titlePlace);
}

} // namespace
} // namespace brightnook
