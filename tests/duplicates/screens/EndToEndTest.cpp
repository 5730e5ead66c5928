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
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/update/Updater.h"
#include "app/window/MainWindow.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"
#include "app/toolkit/widgets/SidebarRow.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <map>
#include <set>

namespace brightnook {
namespace {

namespace fs = std::filesystem;

// Every regular file below `root`, with its bytes.
std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path().string());
    return files;
}

std::string bytes(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 131 + i / 4096);
    return data;
}

class DuplicatesEndToEndTest : public test::ScreenFixture {};

TEST_F(DuplicatesEndToEndTest, CleanTheSuggestedCopiesThroughTheWindowAndUndo) {
    // Three contents: a photo in three places, a video in two (one of them a
    // hard link of a third name, which is the same file, not a copy), and a
    // take whose other copy lies inside a music project.
    const std::string photo = bytes(1'200'000, 'p'), video = bytes(2'500'000, 'v'), take = bytes(1'500'000, 't');
    const std::map<std::string, std::string> layout{
        {"Pictures/Holiday/beach.jpg", photo},   {"Pictures/Backup/beach.jpg", photo},
        {"Downloads/beach (1).jpg", photo},      {"Movies/trip.mp4", video},
        {"Downloads/trip.mp4", video},           {"Music/Song.logicx/Media/take.wav", take},
        {"Downloads/take.wav", take},
    };
    for (const auto& [relative, data] : layout) {
        fs::create_directories(fs::path(home() + "/" + relative).parent_path());
        test::writeFile(home() + "/" + relative, data);
    }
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
    EXPECT_EQ(s->summaryLabel().text().toStdString(), "No copies from 10 MB up");
    QAction* fromOne = nullptr;
    for (QAction* action : s->sizeAndOrderMenu().actions())
        if (action->text() == "From 1 MB") fromOne = action;
    ASSERT_TRUE(fromOne);
    fromOne->trigger();
    ASSERT_EQ(s->list().groups().size(), 3u);

    ASSERT_TRUE(s->selectSuggestedButton().isVisible());
    QTest::mouseClick(&s->selectSuggestedButton(), Qt::LeftButton);
    // Two photos and one video; the take's only other copy is in a project.
    ASSERT_EQ(model().checkedFiles().size(), 3u);
    ASSERT_TRUE(test::waitUntil([&] { return s->actionBar().isVisible(); }));
    EXPECT_EQ(s->actionBar().filesLabel().text(), "3 files");
    QTest::mouseClick(&s->actionBar().trashButton(), Qt::LeftButton);
    ConfirmCard* card = s->confirmCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(root->card(), card);
    EXPECT_EQ(card->titleLabel()->text(), "Move 3 files to the Trash?");
    EXPECT_EQ(card->findChildren<Notice*>().size(), 1); // no copy in a project is moved
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_EQ(model().phase(), Phase::cleaning);
    EXPECT_TRUE(root->isCovered());
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(model().celebration());
    EXPECT_TRUE(model().celebration()->failures.isEmpty()) << model().celebration()->failures.join('\n').toStdString();

    // The Trash holds exactly the extra copies; one copy of every content stays untouched.
    std::multiset<std::string> trashed;
    for (const auto& [path, data] : contents(trash))
        if (path.find("/files/") != std::string::npos) trashed.insert(data);
    EXPECT_EQ(trashed, (std::multiset<std::string>{photo, photo, video}));
    const auto after = contents(home());
    for (const char* kept : {"Pictures/Holiday/beach.jpg", "Movies/trip.mp4", "Music/Song.logicx/Media/take.wav",
                                    "Downloads/take.wav"})
        EXPECT_EQ(after.count(home() + "/" + kept), 1u) << kept;
    std::multiset<std::string> remaining;
    for (const auto& [path, data] : after) remaining.insert(data);
    for (const std::string* data : {&photo, &video, &take}) EXPECT_GE(remaining.count(*data), 1u);
    EXPECT_EQ(after.size() + 3, before.size());

    // Undo puts every byte back where it was.
    CelebrationOverlay* celebration = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        celebration = window.findChild<CelebrationOverlay*>();
        return celebration && celebration->undoButton()->isVisible();
    }));
    QTest::mouseClick(celebration->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results && !root->isCovered(); }));
    EXPECT_EQ(contents(home()), before);
    EXPECT_EQ(s->list().groups().size(), 3u);
    EXPECT_TRUE(model().checked().empty());
}

} // namespace
} // namespace brightnook
