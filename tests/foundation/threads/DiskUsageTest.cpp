// Disk usage over real folder trees. Every measurement runs under the
// watchdog, so these tests live with the threaded ones.
#include "core/foundation/DiskUsage.h"
#include "core/foundation/Patience.h"
#include "core/platform/TreeRemoval.h"
#include "support/MountNamespace.h"
#include "support/StallingFuse.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;

namespace {

std::int64_t blocksOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

// Sets the modification time of the item itself (a link is not followed).
void touch(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class DiskUsageTest : public ::testing::Test {
protected:
    void SetUp() override { Patience::startOver(); }
    void TearDown() override { Patience::startOver(); }
    test::TempDir root;
};

} // namespace

TEST_F(DiskUsageTest, MissingPathMeasuresNothing) {
    EXPECT_EQ(DiskUsage::measure(root / "missing"), DiskUsage::Measurement{});
    EXPECT_EQ(DiskUsage::modificationDate(root / "missing"), std::nullopt);
    EXPECT_TRUE(Patience::stuck().empty());
}

TEST_F(DiskUsageTest, SingleFileMeasuresItsBlocksAndTime) {
    test::writeFile(root / "file", std::string(10000, 'x'));
    touch(root / "file", 1'600'000'000);
    const std::int64_t blocks = blocksOf(root / "file");
    ASSERT_GT(blocks, 0);
    EXPECT_EQ(DiskUsage::measure(root / "file"), (DiskUsage::Measurement{blocks, 1'600'000'000}));
    EXPECT_EQ(DiskUsage::allocatedSize(root / "file"), blocks);
}

TEST_F(DiskUsageTest, TreeCountsLinksFilesAndNotFolders) {
    // tree/big holds 64 KiB; tree/sub/again is a hard link to it (counted
    // again); tree/link is a symbolic link to it (its own blocks only); a sparse
    // file counts what is allocated, not its length.
    const std::string tree = root / "tree";
    test::writeFile(tree + "/big", std::string(65536, 'b'));
    test::makeFolders(tree + "/sub/empty");
    ASSERT_EQ(::link((tree + "/big").c_str(), (tree + "/sub/again").c_str()), 0);
    ASSERT_EQ(::symlink((tree + "/big").c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tree + "/dangling").c_str()), 0);
    const int fd = ::open((tree + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);

    touch(tree + "/big", 1'500'000'000);
    touch(tree + "/sparse", 1'400'000'000);
    touch(tree + "/link", 1'300'000'000);
    touch(tree + "/dangling", 1'300'000'000);
    touch(tree + "/sub/empty", 1'700'000'000); // the newest time is a folder's
    touch(tree + "/sub", 1'200'000'000);
    touch(tree, 1'200'000'000);

    const std::int64_t expected = 2 * blocksOf(tree + "/big") + blocksOf(tree + "/link") +
        blocksOf(tree + "/dangling") + blocksOf(tree + "/sparse");
    ASSERT_LT(blocksOf(tree + "/sparse"), 1 << 20);
    EXPECT_EQ(DiskUsage::measure(tree), (DiskUsage::Measurement{expected, 1'700'000'000}));
}

TEST_F(DiskUsageTest, LinkMeasuresAndDatesItself) {
    test::writeFile(root / "big", std::string(1 << 20, 'b'));
    ASSERT_EQ(::symlink((root / "big").c_str(), (root / "link").c_str()), 0);
    touch(root / "big", 1'600'000'000);
    touch(root / "link", 1'000'000'000);
    EXPECT_EQ(DiskUsage::measure(root / "link"), (DiskUsage::Measurement{blocksOf(root / "link"), 1'000'000'000}));
    EXPECT_EQ(DiskUsage::modificationDate(root / "link"), 1'000'000'000);
    EXPECT_EQ(DiskUsage::modificationDate(root / "big"), 1'600'000'000);
}

TEST_F(DiskUsageTest, EmptyFolderAndTimesAtOrBeforeTheEpoch) {
    test::makeFolders(root / "empty");
    touch(root / "empty", 1'234'567'890);
    EXPECT_EQ(DiskUsage::measure(root / "empty"), (DiskUsage::Measurement{0, 1'234'567'890}));

    test::writeFile(root / "old/file", "x");
    touch(root / "old/file", -86400);
    touch(root / "old", 0);
    const DiskUsage::Measurement old = DiskUsage::measure(root / "old");
    EXPECT_EQ(old.size, blocksOf(root / "old/file"));
    EXPECT_EQ(old.newest, std::nullopt);
}

TEST_F(DiskUsageTest, VolumeSpace) {
    const auto space = DiskUsage::volumeSpace(root.path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->total, 0);
    EXPECT_GE(space->free, 0);
    EXPECT_LE(space->free, space->total);
    EXPECT_EQ(DiskUsage::volumeSpace(root / "missing"), std::nullopt);
}

TEST_F(DiskUsageTest, StalledTreeGivesThePartialTally) {
    // The helper's root holds data.bin (204,800 bytes allocated) and
    // small.txt (4,096) before the folder "slow", whose listing blocks.
    test::makeFolders(root / "mnt");
    test::StallingFuse fuse(root / "mnt");
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);

    Patience::heldUp("/earlier"); // the full limit becomes 1 second
    const auto start = std::chrono::steady_clock::now();
    const DiskUsage::Measurement measured = DiskUsage::measure(fuse.mountPoint());
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(measured, (DiskUsage::Measurement{204800 + 4096, 1'700'000'000}));
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(Patience::stuck(), (std::vector<std::string>{"/earlier", fuse.mountPoint()}));
    // The folder's own date does not need its listing.
    EXPECT_EQ(DiskUsage::modificationDate(fuse.mountPoint() + "/slow"), 1'700'000'000);
}

TEST_F(DiskUsageTest, DeepTreeIsMeasuredInFull) {
    // 3,000 nested folders, each with a 4 KiB file: the deepest paths are
    // far past PATH_MAX and still count.
    constexpr int levels = 3000;
    const std::string tree = root / "deep";
    ASSERT_TRUE(test::makeDeepTree(tree, levels, std::string(4096, 'x')));
    const std::int64_t each = blocksOf(tree + "/file");
    ASSERT_GT(each, 0);
    EXPECT_EQ(DiskUsage::measure(tree).size, levels * each);
    platform::removeTree(tree); // far quicker than the temp folder's cleanup by path
}

TEST_F(DiskUsageTest, OtherVolumesInsideAreNotCounted) {
    // The tree's own file, a 20 MB tmpfs file and, through a bind mount of
    // the same volume, a 1 MB file from elsewhere: only the first counts, and
    // only its time.
    const std::string tree = root / "tree";
    test::writeFile(tree + "/own", std::string(8192, 'o'));
    test::makeFolders(tree + "/sub/tmp");
    test::makeFolders(tree + "/bound");
    test::writeFile(root / "elsewhere/big", std::string(1 << 20, 'e'));
    for (const char* item : {"/own", "/sub/tmp", "/sub", "/bound", ""}) touch(tree + item, 1'500'000'000);
    const std::int64_t own = blocksOf(tree + "/own");

    std::string output;
    const int status = test::runInPrivateMounts(
        [&] {
            if (!test::mountTmpfs(tree + "/sub/tmp", 32 << 20)) return 2;
            test::writeFile(tree + "/sub/tmp/big", std::string(20 << 20, 't'));
            if (blocksOf(tree + "/sub/tmp/big") < (20 << 20)) return 3;
            if (!test::bindMount(root / "elsewhere", tree + "/bound")) return 4;
            const DiskUsage::Measurement measured = DiskUsage::measure(tree);
            std::printf("size %lld newest %lld\n", static_cast<long long>(measured.size),
                        static_cast<long long>(measured.newest.value_or(-1)));
            return measured == DiskUsage::Measurement{own, 1'500'000'000} ? 0 : 1;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output << "expected size " << own;
}
