// The whole road through the real window over a sandbox home: search from
// the hero's button, show files from 1 MB, select the suggested copies, move
// them to the Trash through the confirm card and the real remover, find
// exactly those copies in the sandbox Trash while one copy of every group
// (and the copy inside a project) stays as it was, press the celebration's
// Undo and find every byte back in its place.
#include "ScreenFixture.h"

#include "app/duplicates/DuplicateActionBar.h"
#include "app/duplicates/DuplicateList.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/SidebarRow.h"
#include "app/update/Updater.h"
#include "app/window/MainWindow.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace brightnook {
namespace {

namespace fs = std::filesystem;

// A short stand-in for a file's bytes: their count and hash.
std::string fingerprint(const std::string& data) {
    return std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>{}(data));
}

// Every regular file below `root`, with the fingerprint of its bytes.
std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = fingerprint(test::readFile(entry.path().string()));
    return files;
}

std::string bytes(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 131 + i / 4096);
    return data;
}

class DuplicatesEndToEndTest : public test::ScreenFixture {};

TEST_F(DuplicatesEndToEndTest, CleanTheSuggestedCopiesThroughTheWindowAndUndo) {
    // Three contents: a photo in three places, a video in two (one of them
    // with a hard link under a third name, which is the same file, not a
    // copy), and a take in two, one inside a music project.
    const std::string photo = bytes(1'200'000, 'p'), video = bytes(2'500'000, 'v'), take = bytes(1'500'000, 't');
    const std::string photoPrint = fingerprint(photo), videoPrint = fingerprint(video), takePrint = fingerprint(take);
    const std::map<std::string, std::string> layout{
        {"Pictures/Holiday/beach.jpg", photo}, {"Pictures/Backup/beach.jpg", photo},
        {"Downloads/beach (1).jpg", photo},    {"Movies/trip.mp4", video},
        {"Downloads/trip.mp4", video},         {"Projects/Song/take.wav", take},
        {"Downloads/take.wav", take},
    };
    for (const auto& [relative, data] : layout) {
        fs::create_directories(fs::path(home() + "/" + relative).parent_path());
        test::writeFile(home() + "/" + relative, data);
    }
    fs::create_directories(home() + "/Projects/Song/Song.logicx/Alternatives");
    fs::create_hard_link(home() + "/Movies/trip.mp4", home() + "/Movies/trip link.mp4");
    const auto before = contents(home());
    const std::string trash = sandbox.paths().trashOverride.value();

    Updater updater;
    MainWindow window(*app, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* root = window.findChild<RootView*>();
    QTest::mouseClick(&window.findChild<Sidebar*>()->row(Section::duplicates), Qt::LeftButton);
    ASSERT_EQ(app->section(), Section::duplicates);
    auto* s = window.findChild<DuplicatesScreen*>();
    ASSERT_TRUE(s);
    ASSERT_TRUE(test::waitUntil([&] { return s->hero().isVisible(); }));

    QTest::mouseClick(s->hero().orbButton(), Qt::LeftButton);
    ASSERT_EQ(model().phase(), Phase::scanning);
    ASSERT_TRUE(test::waitUntil([&] { return s->results().isVisible() && !s->hero().isVisible(); }));
    // Below the default 10 MB floor nothing is listed until the floor comes down.
    EXPECT_EQ(s->list().groups().size(), 0u);
    EXPECT_EQ(s->summaryLabel().text(), "No copies from " + Format::bytes(10 << 20) + " up");
    QAction* fromOne = nullptr;
    for (QAction* action : s->sizeAndOrderMenu().actions())
        if (action->text() == "From " + Format::bytes(1 << 20)) fromOne = action;
    ASSERT_TRUE(fromOne);
    fromOne->trigger();
    ASSERT_EQ(s->list().groups().size(), 3u);

    ASSERT_TRUE(s->selectSuggestedButton().isVisible());
    QTest::mouseClick(&s->selectSuggestedButton(), Qt::LeftButton);
    // Every copy but the kept one of each group; the take in the project is the take's kept one.
    const std::vector<DuplicateGroup> found = model().groups();
    std::multiset<std::string> chosen;
    for (const DuplicateFile& file : model().checkedFiles()) chosen.insert(before.at(file.url));
    ASSERT_EQ(chosen, (std::multiset<std::string>{photoPrint, photoPrint, videoPrint, takePrint}));
    for (const DuplicateGroup& group : found) EXPECT_FALSE(model().checked().count(group.keeper().url));
    ASSERT_TRUE(test::waitUntil([&] { return s->actionBar().isVisible(); }));
    EXPECT_EQ(s->actionBar().titleLabel().text(), "4 files");
    QTest::mouseClick(&s->actionBar().button(), Qt::LeftButton);
    ConfirmCard* card = s->confirmCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(root->card(), card);
    EXPECT_EQ(card->titleLabel()->text(), "Move 4 files to the Trash?");
    EXPECT_EQ(card->findChildren<Notice*>().size(), 1); // no chosen copy lies in a project
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_EQ(model().phase(), Phase::cleaning);
    EXPECT_TRUE(root->isCovered());
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(model().celebration());
    EXPECT_TRUE(model().celebration()->failures.isEmpty()) << model().celebration()->failures.join('\n').toStdString();

    // The Trash holds exactly the extra copies; the kept copy of every group is untouched.
    std::multiset<std::string> trashed;
    for (const auto& [path, data] : contents(trash))
        if (path.size() < 10 || path.substr(path.size() - 10) != ".trashinfo") trashed.insert(data);
    EXPECT_EQ(trashed, chosen);
    const auto after = contents(home());
    for (const DuplicateGroup& group : found) {
        ASSERT_EQ(after.count(group.keeper().url), 1u) << group.keeper().url;
        EXPECT_EQ(after.at(group.keeper().url), before.at(group.keeper().url));
        for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_FALSE(after.count(group.files[i].url));
    }
    EXPECT_EQ(after.size() + chosen.size(), before.size());

    // Undo puts every byte back where it was.
    CelebrationOverlay* celebration = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        celebration = window.findChild<CelebrationOverlay*>();
        return celebration && celebration->undoButton()->isVisible();
    }));
    QTest::mouseClick(celebration->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results && !root->isCovered(); }));
    EXPECT_EQ(contents(home()), before);
    EXPECT_TRUE(contents(trash).empty());
    EXPECT_EQ(model().groups().size(), 3u);
    EXPECT_EQ(model().visibleGroups().size(), 3u);
    EXPECT_EQ(s->list().groups().size(), 3u);
    EXPECT_TRUE(model().checked().empty());
}

} // namespace
} // namespace brightnook
