/*
 * Tests DiskMapModel through a fixture that builds an AppModel sandboxed in a temporary directory
 * and injects fake volume, used-space, folder-picker and reveal callbacks that record their calls
 * in fixture fields. The callbacks read those fields each time the model calls them, so a test may
 * change `volumes`, `used` or `picked` after make() and the model sees the new values. Walk tests
 * start the model and block on waitUntilIdle before checking stage, tree, shares and names.
 * Navigation and measurement tests build trees in memory with folder() and file() and hand them to
 * the model through zoomInto, without walking.
 */
#include "app/diskmap/DiskMapModel.h"
#include "app/diskmap/MapShare.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/window/AppModel.h"

#include "support/DiskTrees.h"
#include "support/TestSupport.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace brightnook {
namespace {

using test::file;
using test::folder;
using Kind = DiskNode::Kind;
using Stage = DiskMapModel::Stage;

class DiskMapModelTest : public ::testing::Test {
protected:
    // The three files give the legend test its shares: the 300,000-byte film as video, the
    // 200,000-byte report as document, and the 2-byte note as a small file.
    DiskMapModelTest() {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        environment.fullDiskAccess = [] { return true; };
        environment.volumeSpace = [](const std::string&) { return DiskUsage::VolumeSpace{1, 2}; };
        environment.sounds = &sounds;
        app = std::make_unique<AppModel>(environment);
        test::writeFile(temp / "home/docs/report.pdf", std::string(200'000, 'r'));
        test::writeFile(temp / "home/film.mkv", std::string(300'000, 'f'));
        test::writeFile(temp / "home/note.txt", "hi");
    }

    // Each lambda captures `this` rather than a copy of the field, which is what lets
    // refreshTargets see a volume popped later in a test.
    std::unique_ptr<DiskMapModel> make() {
        DiskMapModel::Environment environment;
        environment.volumes = [this] { return volumes; };
        // Every path the model asks about is appended to usedAsked, so a test can check whether
        // and where used blocks were queried.
        environment.usedSpace = [this](const std::string& path) -> std::optional<std::int64_t> {
            usedAsked.push_back(path);
            return used;
        };
        environment.pickFolder = [this] { return picked; };
        environment.reveal = [this](const std::string& path, bool selectItem) {
            revealed.emplace_back(path, selectItem);
        };
        return std::make_unique<DiskMapModel>(*app, environment);
    }

    // Runs the event loop until the model has no walk or measurement left.
    static void waitUntilIdle(DiskMapModel& model) {
        // If whenIdle runs its callback at once, `idle` is already true and the loop is never
        // entered; otherwise the 60-second single-shot timer bounds the wait, so a model that
        // stays busy fails the assertion instead of hanging the suite.
        QEventLoop loop;
        bool idle = false;
        model.whenIdle([&] {
            idle = true;
            loop.quit();
        });
        if (!idle) {
            QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_TRUE(idle) << "the model stayed busy";
    }

    // Declared first, so the sandbox outlives `app` and the model during destruction.
    test::TempDir temp;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    std::unique_ptr<AppModel> app;
    std::vector<platform::Volume> volumes;
    std::optional<std::int64_t> used;
    std::vector<std::string> usedAsked;
    std::optional<std::string> picked;
    std::vector<std::pair<std::string, bool>> revealed;
};

TEST_F(DiskMapModelTest, TargetsListHomeThenVolumesThenThePickedFolder) {
    // The root entry and the Stick entry share the same last field, yet only Stick gets the
    // external symbol in `expected`.
    volumes = {{"/", "/", true, true}, {"/data", "Data", false, false}, {"/media/u/Stick", "Stick", false, true}};
    auto model = make();
    const std::string home = temp / "home";
    const std::vector<MapTarget> expected{
        {home, "home", "house.fill", false},
        {"/", "/", "internaldrive.fill", true}, // the root volume is internal, whatever it says
        {"/data", "Data", "internaldrive.fill", true},
        {"/media/u/Stick", "Stick", "externaldrive.fill", true},
    };
    EXPECT_EQ(model->targets(), expected);
    EXPECT_EQ(model->target(), expected[0]);

    // A picked folder is listed after the volumes while it is the target...
    picked = temp / "home/docs/";
    model->chooseFolder();
    ASSERT_EQ(model->targets().size(), 5u);
    EXPECT_EQ(model->targets().back(), (MapTarget{temp / "home/docs", "docs", "folder.fill", false}));
    EXPECT_EQ(model->stage(), Stage::scanning);
    waitUntilIdle(*model);
    EXPECT_EQ(model->stage(), Stage::results);
    EXPECT_EQ(model->displayName(*model->tree()), "docs");

    // ...and dropped once another chip was chosen.
    model->setTarget(expected[3]);
    // With Stick as the target, the picked folder is no longer listed: five targets become four.
    model->refreshTargets();
    EXPECT_EQ(model->targets().size(), 4u);
    // A volume that went away is dropped too, and the target falls back to home.
    volumes.pop_back();
    model->refreshTargets();
    EXPECT_EQ(model->targets().size(), 3u);
    EXPECT_EQ(model->target(), expected[0]);

    // A cancelled dialog changes nothing.
    picked.reset();
    model->chooseFolder();
    EXPECT_EQ(model->target(), expected[0]);
    EXPECT_EQ(model->stage(), Stage::results);
}

TEST_F(DiskMapModelTest, MapsAFolderWithoutUnseenSpace) {
    auto model = make();
    QSignalSpy files(model.get(), &DiskMapModel::scannedFilesChanged);
    model->start();
    EXPECT_EQ(model->stage(), Stage::scanning);
    // A second start during the walk must not restart it or change the stage.
    model->start(); // ignored while scanning
    waitUntilIdle(*model);
    ASSERT_EQ(model->stage(), Stage::results);
    ASSERT_TRUE(model->tree());
    EXPECT_EQ(model->focus(), model->tree());
    EXPECT_EQ(model->tree()->name, temp / "home");
    // A plain folder target has no expected size, and usedSpace is never called for it.
    EXPECT_FALSE(model->expectedBytes());
    EXPECT_TRUE(usedAsked.empty());
    for (const auto& child : model->tree()->children) EXPECT_NE(child->kind, Kind::unseen);
    EXPECT_GE(files.count(), 1);
    // The legend: the film, the report, and the note among the small files.
    std::vector<QString> ids;
    for (const MapShare& share : model->shares()) ids.push_back(share.id);
    // Largest share first: the 300,000-byte film, then the 200,000-byte report, then the 2-byte
    // note.
    EXPECT_EQ(ids, (std::vector<QString>{"video", "document", "small"}));
    EXPECT_EQ(model->displayName(*model->tree()), "home");
}

TEST_F(DiskMapModelTest, AVolumeGetsItsUnseenSpaceFromTheUsedBlocks) {
    // The walked size of the sandbox decides what is missing.
    auto probe = make();
    probe->start();
    waitUntilIdle(*probe);
    const std::int64_t walked = probe->tree()->size;
    ASSERT_GT(walked, 0);

    volumes = {{temp / "home", "Sandbox", false, false}};
    // Used blocks at three times the walked size leave 3w − w = 2w unseen, so the root grows to
    // `used` and the unseen child outweighs every walked child.
    used = walked * 3;
    auto model = make();
    // Index 0 is always home, so index 1 is the sandbox volume.
    model->setTarget(model->targets()[1]);
    model->start();
    EXPECT_EQ(model->expectedBytes(), used);
    EXPECT_EQ(usedAsked, std::vector<std::string>{temp / "home"});
    waitUntilIdle(*model);
    ASSERT_TRUE(model->tree());
    EXPECT_EQ(model->tree()->size, *used);
    const auto& unseen = model->tree()->children.front(); // the largest child now
    EXPECT_EQ(unseen->kind, Kind::unseen);
    EXPECT_EQ(unseen->size, 2 * walked);
    EXPECT_EQ(model->shares().front().id, "unseen");
    EXPECT_EQ(model->displayName(*model->tree()), "Sandbox");
    model->reveal(*unseen);
    // Unseen space has no path to show, so reveal records nothing.
    EXPECT_TRUE(revealed.empty());
}

TEST(DiskMapUnseen, OnlyMoreThanAHundredthOfTheUsedSpaceCounts) {
    struct Case {
        std::int64_t expected, root, unseen;
    };
    // With 1,000,000 expected, a hundredth is 10,000: a gap of exactly 10,000 gives 0, a gap of
    // 10,001 counts, a walk larger than expected gives 0, and 99 against 0 counts because 99
    // exceeds 0.99.
    for (const Case c : {Case{1'000'000, 990'000, 0}, Case{1'000'000, 989'999, 10'001}, Case{1'000'000, 1'200'000, 0},
                         Case{99, 0, 99}, Case{0, 0, 0}}) {
        EXPECT_EQ(DiskMapModel::unseenBytes(c.expected, c.root), c.unseen) << c.expected << " " << c.root;
    }
}

TEST_F(DiskMapModelTest, StopKeepsThePreviousMapAndDropsTheAbandonedWalk) {
    auto model = make();
    QSignalSpy trees(model.get(), &DiskMapModel::treeChanged);
    model->start();
    // Stopping the first walk has no earlier map to fall back to, so the stage returns to welcome
    // and no tree is ever published.
    model->stop(); // the first walk: back to the welcome
    EXPECT_EQ(model->stage(), Stage::welcome);
    waitUntilIdle(*model);
    EXPECT_EQ(model->stage(), Stage::welcome);
    EXPECT_FALSE(model->tree());
    EXPECT_EQ(trees.count(), 0);

    model->start();
    waitUntilIdle(*model);
    ASSERT_EQ(trees.count(), 1);
    const auto tree = model->tree();
    const auto shares = model->shares();

    model->start();
    // Here an earlier map exists, so stopping keeps the results stage and the old tree.
    model->stop(); // a later walk: the previous map stays
    EXPECT_EQ(model->stage(), Stage::results);
    model->start(); // and the stopped walk's root is dropped when it arrives
    waitUntilIdle(*model);
    // Two publishes, not three: the stopped walk's root is discarded when it arrives, and only the
    // restarted walk replaces the tree.
    EXPECT_EQ(trees.count(), 2);
    EXPECT_NE(model->tree(), tree);
    EXPECT_EQ(model->shares(), shares);
}

TEST(MapShares, BucketsSortedLargestFirstWithTiesInTableOrder) {
    // Video sums c.mp4 and the nested d.mp4 to 1000; image and document tie at 500, as do small
    // and unseen at 200, and each tie keeps table order; the zero-byte e.zip adds no share.
    auto tree = folder("/r",
                       {file("a.png", 500), file("b.pdf", 500), file("c.mp4", 900), test::smallFiles(200, 9),
                        folder("deep", {file("d.mp4", 100), test::smallFiles(0, 3)}), file("e.zip", 0)});
    tree->addUnseen(200);
    std::vector<std::pair<QString, std::int64_t>> got;
    for (const MapShare& share : MapShares::measure(*tree)) got.emplace_back(share.id, share.bytes);
    const std::vector<std::pair<QString, std::int64_t>> expected{
        {"video", 1000}, {"image", 500}, {"document", 500}, {"small", 200}, {"unseen", 200}};
    EXPECT_EQ(got, expected);

    auto onlySmall = folder("/s", {test::smallFiles(10, 4)});
    const auto single = MapShares::measure(*onlySmall);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].displayTitle(), "Small files");
    // A tree holding only a zero-byte file yields no shares at all.
    EXPECT_TRUE(MapShares::measure(*folder("/z", {file("z.bin", 0)})).empty());
}

TEST_F(DiskMapModelTest, OverlappingMeasurementsEndWithTheSharesOfTheShownFocus) {
    auto model = make();
    // A large focus measured first and a small one right after: the large
    // measurement ends last, and must not overwrite the newer legend.
    auto large = folder("large", {});
    // 200,000 children make this focus's measurement run long enough to overlap the next one.
    for (int i = 0; i < 200'000; ++i) {
        auto child = file("f" + std::to_string(i) + ".mp4", 1);
        child->parent = large;
        large->children.push_back(child);
    }
    auto small = folder("small", {file("x.png", 5)});
    auto root = folder("/r", {large, small});
    model->zoomInto(large);
    model->zoomInto(small);
    EXPECT_EQ(model->focus(), small);
    waitUntilIdle(*model);
    ASSERT_EQ(model->shares().size(), 1u);
    EXPECT_EQ(model->shares()[0].id, "image");
}

TEST_F(DiskMapModelTest, Navigation) {
    auto model = make();
    auto deepFile = file("deep.txt", 100'000);
    auto gathered = test::smallFiles(10, 2);
    auto sub = folder("sub", {deepFile, gathered});
    auto tool = folder("Tool.app", {file("bin", 50)}, Kind::package);
    auto top = file("top.bin", 70'000);
    auto root = folder("/r", {sub, tool, top});
    model->zoomInto(root);
    ASSERT_EQ(model->focus(), root);
    waitUntilIdle(*model);

    QSignalSpy focus(model.get(), &DiskMapModel::focusChanged);
    QSignalSpy selected(model.get(), &DiskMapModel::selectedChanged);
    model->select(top);
    // Selecting the node that is already selected emits no second selectedChanged.
    model->select(top); // the same node again: nothing
    EXPECT_EQ(selected.count(), 1);
    model->setHovered(top);

    // Neither call moves the focus: top's folder is already the focus, and root is the focus
    // itself.
    model->zoomInto(top);  // its folder is the focus already
    model->zoomInto(root); // the focus itself
    EXPECT_EQ(focus.count(), 0);
    // Zooming into a file focuses its parent folder and clears the hover but keeps the selection.
    model->zoomInto(deepFile); // a file deeper down: its folder
    EXPECT_EQ(model->focus(), sub);
    EXPECT_FALSE(model->hovered());
    EXPECT_EQ(model->selected(), top); // survives zooming
    model->zoomInto(gathered);         // already in that folder
    EXPECT_EQ(focus.count(), 1);
    model->zoomOut();
    EXPECT_EQ(model->focus(), root);
    // zoomOut at the root is a no-op, so the count stays at two: one zoom in and one zoom out.
    model->zoomOut(); // at the root
    EXPECT_EQ(focus.count(), 2);
    model->select(nullptr);
    EXPECT_FALSE(model->selected());
    waitUntilIdle(*model);

    // Names: the tree of this model is unset, so the root answers its path.
    EXPECT_EQ(model->displayName(*root), "/r");
    EXPECT_EQ(model->displayName(*gathered), "2 small files");

    model->reveal(*gathered);
    model->reveal(*tool);
    model->reveal(*deepFile);
    model->reveal(*sub);
    // The small-files group reveals its folder without selecting, the package and the file are
    // selected in their folders, and a folder opens itself.
    const std::vector<std::pair<std::string, bool>> expected{
        {"/r/sub", false}, {"/r/Tool.app", true}, {"/r/sub/deep.txt", true}, {"/r/sub", false}};
    EXPECT_EQ(revealed, expected);
}

} // namespace
} // namespace brightnook
