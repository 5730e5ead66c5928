/*
 * Tests AccessBanner against an AppModel built in a sandbox folder, checking when the banner
 * shows, what its title and explanation say, and how closing it works with the model's dismissal
 * flag. Each test places banners in a holder widget with a vertical layout, so visibility and
 * geometry come from ordinary Qt layout. The static helpers shows, explanation and offersSettings
 * are checked next to the live widget, so the pure rule and the widget's state have to agree.
 * Banners that share one model follow that model's changes together, so closing one hides the
 * others.
 */
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/window/AppModel.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

// Builds a fresh model for every test, so dismissal and access set in one test never reach the
// next.
class AccessBannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        // The lambda reads the access field each time it is called, not when it is made, so a
        // later change to that field changes its answer.
        environment.fullDiskAccess = [this] { return access; };
        // Gives the same fixed volume figures for any path, so the model's disk numbers never
        // depend on the machine running the tests.
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{1, 2}; };
        environment.sounds = &sounds;
        // Made last, once every environment field is filled in, because the model takes the
        // environment whole at construction.
        model = std::make_unique<AppModel>(environment);
    }

    test::TempDir temp;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    bool access = false;
    std::unique_ptr<AppModel> model;
};

TEST_F(AccessBannerTest, FormsAndTexts) {
    // One row of the table: the count of held-up folders, the access and dismissal state, and the
    // expected visibility and opening texts.
    struct Case {
        const char* why;
        int heldUp;
        bool access, dismissed;
        bool shows;
        QString title;
        QString explanationStart;
    };
    // Taken together, the rows give the rule: any held-up folder shows the banner whatever the
    // flags, and with none held up it shows only without access and while not dismissed. The title
    // counts folders in the singular or plural (1 folder, 3 folders), and the explanation goes on
    // differently depending on access.
    const std::vector<Case> cases{
        {"access granted, nothing held up", 0, true, false, false, {}, {}},
        {"the request", 0, false, false, true, QStringLiteral("Give Brightnook Full Disk Access"),
         QStringLiteral("Without it Linux hides what apps keep")},
        {"the request, closed", 0, false, true, false, {}, {}},
        {"held up without access, request closed", 3, false, true, true, QStringLiteral("Linux held up 3 folders"),
         QStringLiteral("Their size is missing from the list. Full Disk Access usually solves this")},
        {"held up with access", 1, true, false, true, QStringLiteral("Linux held up 1 folder"),
         QStringLiteral("Their size is missing from the list. Scan again")},
    };
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    // Each case adds a new banner to the same holder and leaves the earlier ones in place; only
    // the newest one is checked.
    for (const Case& c : cases) {
        // The model state is set before the banner is built, so the banner starts from the state
        // that case describes.
        model->setHasFullDiskAccess(c.access);
        model->setAccessPromptDismissed(c.dismissed);
        auto* banner = new AccessBanner(*model, Theme::violet(), &holder);
        layout->addWidget(banner);
        // The count is given after the banner joins the layout, the same order a screen uses when
        // it learns of held-up folders.
        banner->setHeldUpFolders(c.heldUp);
        EXPECT_EQ(AccessBanner::shows(c.heldUp, c.access, c.dismissed), c.shows) << c.why;
        EXPECT_EQ(banner->isShowing(), c.shows) << c.why;
        EXPECT_EQ(banner->isHidden(), !c.shows) << c.why;
        // The texts are only compared when the banner shows; a hidden banner's labels may hold
        // anything.
        if (c.shows) {
            EXPECT_EQ(banner->titleLabel()->text(), c.title) << c.why;
            EXPECT_TRUE(banner->explanationLabel()->text().startsWith(c.explanationStart)) << c.why;
        }
        // The texts name the running system, and Linux has no settings page to open.
        EXPECT_FALSE(banner->titleLabel()->text().contains(QLatin1String("macOS"))) << c.why;
        EXPECT_FALSE(banner->explanationLabel()->text().contains(QLatin1String("macOS"))) << c.why;
        // The settings button stays hidden in every row, whatever the access, and offersSettings
        // agrees for both access values.
        EXPECT_TRUE(banner->settingsButton()->isHidden()) << c.why;
        EXPECT_FALSE(AccessBanner::offersSettings(c.access)) << c.why;
    }
}

// The Disk Map's banner speaks of the map; no banner speaks of a window
// that this system never shows.
TEST_F(AccessBannerTest, TheMapSaysMapAndNoBannerAsksToAnswerAWindow) {
    // The list is the default subject, so the two-argument call and the map call differ only in
    // the word naming what lacks the sizes.
    for (bool access : {false, true}) {
        const QString list = AccessBanner::explanation(2, access);
        const QString map = AccessBanner::explanation(2, access, AccessBanner::Subject::map);
        EXPECT_TRUE(list.contains(QLatin1String("missing from the list"))) << list.toStdString();
        EXPECT_TRUE(map.contains(QLatin1String("missing from the map"))) << map.toStdString();
        // Only the list text is searched for "window"; the map text is checked for its own wording
        // alone.
        EXPECT_FALSE(list.contains(QLatin1String("window"))) << list.toStdString();
    }
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* banner = new AccessBanner(*model, Theme::violet(), &holder);
    layout->addWidget(banner);
    banner->setHeldUpFolders(1);
    // The subject is changed after the count is set, so the shown explanation has to be rebuilt
    // when the subject changes and not only when the count does.
    banner->setSubject(AccessBanner::Subject::map);
    EXPECT_TRUE(banner->explanationLabel()->text().contains(QLatin1String("the map")));
}

TEST_F(AccessBannerTest, ClosingSetsTheDismissalThenTellsTheCaller) {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* banner = new AccessBanner(*model, Theme::ocean(), &holder);
    // Both banners read one model, which lets the test see a dismissal made in one reach the
    // other.
    auto* other = new AccessBanner(*model, Theme::amber(), &holder); // the same request in another screen
    layout->addWidget(banner);
    layout->addWidget(other);
    // With the holder 1000 wide and the limit at 620, the row inside the banner must stay at 620
    // or less and sit centred to within a pixel.
    banner->setMaximumBannerWidth(620);
    holder.resize(1000, 400);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    ASSERT_TRUE(banner->isVisible());
    // It spans at most its maximum, centred.
    const QWidget* row = banner->titleLabel()->parentWidget();
    EXPECT_LE(row->width(), 620);
    EXPECT_NEAR(row->geometry().center().x(), banner->width() / 2, 1);

    QSignalSpy dismissed(banner, &AccessBanner::dismissed);
    // Counts the model's change signals, so a second close can be shown not to set the flag again.
    QSignalSpy flag(model.get(), &AppModel::accessPromptDismissedChanged);
    bool dismissedAfterFlag = false;
    // Connected after the spy, this slot records the model's flag at the moment dismissed fires;
    // true proves the flag was set before the signal went out.
    QObject::connect(banner, &AccessBanner::dismissed, [&] { dismissedAfterFlag = model->accessPromptDismissed(); });
    EXPECT_EQ(banner->closeButton()->accessibleName(), QStringLiteral("Not now"));
    // The click lands at (1, 1), the corner of the close button, and still has to count as a
    // press.
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton, {}, QPoint(1, 1)); // the whole square takes clicks
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_TRUE(dismissedAfterFlag);
    EXPECT_EQ(flag.count(), 1);
    EXPECT_FALSE(banner->isVisible());
    // The other banner hides as well, though only the first was clicked, because both follow the
    // shared model's flag.
    EXPECT_FALSE(other->isVisible());

    // A held-up report still shows; its caller resets the count when it is closed.
    banner->setHeldUpFolders(2);
    // Held-up folders show the banner again even though the request stays dismissed.
    EXPECT_TRUE(banner->isVisible());
    // Plays the caller's part: when the banner reports a close, the count goes back to 0, and only
    // that makes the banner hide.
    QObject::connect(banner, &AccessBanner::dismissed, banner, [banner] { banner->setHeldUpFolders(0); });
    banner->closeButton()->click();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(flag.count(), 1); // already dismissed: no second change

    // Granting access later hides the request for good too.
    model->setAccessPromptDismissed(false);
    EXPECT_TRUE(other->isVisible());
    model->setHasFullDiskAccess(true);
    EXPECT_FALSE(other->isVisible());
}

} // namespace
} // namespace brightnook
