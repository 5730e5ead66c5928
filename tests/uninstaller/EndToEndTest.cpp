// The whole road through the real window: scan a sandbox tree with two real
// Mach-O apps from the hero's Scan button, check one, uninstall it through
// the confirm card and the real remover (a protected leftover goes through
// the administrator script, run by /bin/sh), find everything in the sandbox
// Trash, press the celebration's Undo and get every byte back.
#include "UninstallerFixture.h"

#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/uninstaller/ActionBar.h"
#include "app/uninstaller/AppRow.h"
#include "app/uninstaller/InspectorView.h"
#include "app/uninstaller/LeftoverList.h"
#include "app/uninstaller/UninstallerScreen.h"
#include "app/update/Updater.h"
#include "app/window/MainWindow.h"
#include "app/window/RootView.h"
#include "support/MachOFixtures.h"

#include <QLabel>
#include <QTest>

#include <filesystem>
#include <map>

namespace brightnook {
namespace {

namespace fs = std::filesystem;

// Every regular file below `root`, with its bytes.
std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path().string());
    return files;
}

class EndToEndTest : public test::UninstallerFixture {
protected:
    void SetUp() override {
        UninstallerFixture::SetUp();
        window = std::make_unique<MainWindow>(*app, updater);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    UninstallerScreen& screen() const {
        auto* found = window->findChild<UninstallerScreen*>();
        if (!found) throw std::runtime_error("no Uninstaller screen");
        return *found;
    }

    Updater updater;
    std::unique_ptr<MainWindow> window;
};

TEST_F(EndToEndTest, UninstallThroughTheWindowAndUndoEveryByte) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    const std::string lab = sandbox.addApp(
        {.name = "Photo Lab", .bundleID = "com.example.photolab", .executable = "Photo Lab", .machO = "universal"});
    sandbox.addApp(
        {.name = "Old Writer", .bundleID = "com.example.oldwriter", .executable = "Old Writer", .machO = "x86_64"});
    sandbox.file(sandbox.userLibrary("Application Support/com.example.photolab/library.db"), 300'000);
    sandbox.file(sandbox.userLibrary("Caches/com.example.photolab/thumbs"), 40'000);
    // A launch daemon in the system's Library, which the user cannot write.
    const std::string daemon =
        sandbox.launchJob(sandbox.systemLibrary("LaunchDaemons/com.example.photolab.helper.plist"),
                          {{"Label", test::plistString("com.example.photolab.helper")}});
    protect(sandbox.systemLibrary("LaunchDaemons"));
    sandbox.file(sandbox.userLibrary("Caches/com.example.oldwriter/c"), 20'000);
    const auto before = contents(sandbox.root());

    // Scan from the hero's orb button; the results replace the hero.
    UninstallerScreen& s = screen();
    ASSERT_TRUE(s.hero().isVisible());
    EXPECT_FALSE(s.results().isVisible());
    QTest::mouseClick(s.hero().orbButton(), Qt::LeftButton);
    ASSERT_EQ(model().phase(), Phase::scanning);
    EXPECT_TRUE(s.hero().isScanning());
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
    ASSERT_TRUE(test::waitUntil([&] { return !s.hero().isVisible() && s.results().isVisible(); }));
    ASSERT_EQ(s.rows().size(), 2);
    EXPECT_EQ(s.summaryLabel().text().left(6), QStringLiteral("2 apps"));
    EXPECT_TRUE(s.chips().at(AppFilter::intelOnly)->isVisible());

    // Check Photo Lab with its circle: it is focused, and the inspector lists its leftovers.
    AppRow* row = nullptr;
    for (AppRow* candidate : s.rows())
        if (candidate->report().app.name == "Photo Lab") row = candidate;
    ASSERT_TRUE(row);
    QTest::mouseClick(&row->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(model().isChecked(lab));
    ASSERT_TRUE(s.inspector());
    EXPECT_EQ(s.inspector()->processor().text(), QStringLiteral("Universal"));
    EXPECT_EQ(s.inspector()->leftovers().groups().size(), 3u); // app data, caches, launch items
    EXPECT_TRUE(model().checkedNeedPassword());
    // The action bar rises into place.
    ASSERT_TRUE(test::waitUntil([&] { return s.actionBar().isVisible(); }));
    EXPECT_EQ(s.actionBar().titleLabel().text(), QStringLiteral("1 app"));

    // Uninstall: the confirm card comes over the window, names the app and
    // tells of the password; Return confirms it.
    auto* root = window->findChild<RootView*>();
    QTest::mouseClick(&s.actionBar().button(), Qt::LeftButton);
    ASSERT_TRUE(model().isConfirming());
    ConfirmCard* card = s.confirmCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(root->card(), card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Uninstall 1 app?"));
    QStringList notices;
    for (Notice* notice : card->findChildren<Notice*>()) notices << notice->text();
    EXPECT_EQ(notices.size(), 2) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices.join('\n').contains(QStringLiteral("will ask for your password")))
        << notices.join('\n').toStdString();
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_FALSE(model().isConfirming());
    EXPECT_FALSE(s.confirmCard());
    EXPECT_TRUE(root->isCovered());
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
    ASSERT_TRUE(model().celebration());
    EXPECT_EQ(model().celebration()->headline, QStringLiteral("Sparkling clean!"));
    EXPECT_TRUE(model().celebration()->failures.isEmpty()) << model().celebration()->failures.join('\n').toStdString();
    EXPECT_EQ(runner->runs(), 1); // one administrator script for the daemon
    ASSERT_EQ(model().lastReport()->records.size(), 4u);
    for (const RemovalRecord& record : model().lastReport()->records) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(record.original))) << record.original;
        EXPECT_TRUE(isInside(record.trashed, *sandbox.paths().trashOverride)) << record.trashed;
        EXPECT_TRUE(fs::exists(fs::symlink_status(record.trashed))) << record.trashed;
    }
    EXPECT_FALSE(fs::exists(daemon));
    EXPECT_EQ(s.rows().size(), 1);
    EXPECT_EQ(app->lifetimeBytes(), model().lastReport()->freedBytes());

    // Undo from the celebration: everything comes back, byte for byte.
    CelebrationOverlay* celebration = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        celebration = window->findChild<CelebrationOverlay*>();
        return celebration && celebration->undoButton()->isVisible() && celebration->undoButton()->isEnabled();
    }));
    QTest::mouseClick(celebration->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
    EXPECT_EQ(app->lifetimeBytes(), 0);
    std::map<std::string, std::string> after;
    for (auto& [path, bytes] : contents(sandbox.root()))
        if (!isInside(path, *sandbox.paths().trashOverride)) after[path] = bytes;
    EXPECT_EQ(after, before);
    // The list takes both apps back in, without a new scan's parade.
    ASSERT_TRUE(test::waitUntil([&] { return s.results().isVisible() && !s.hero().isVisible(); }));
    ASSERT_TRUE(test::waitUntil([&] { return s.rows().size() == 2; }));
    EXPECT_FALSE(window->findChild<RootView*>()->isCovered());
}

} // namespace
} // namespace brightnook
