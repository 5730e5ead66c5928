#include "core/foundation/DiskWalker.h"
#include "core/foundation/PackageExtensions.h"
#include "core/foundation/Patience.h"
#include "core/platform/Process.h"

#include "support/MountNamespace.h"
#include "support/StallingFuse.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brightnook {
namespace {

using test::TempDir;
using Kind = DiskNode::Kind;
using Clock = std::chrono::steady_clock;

const std::string kRawName = "\xff\xfe raw.bin"; // not UTF-8

// What `find` counts below a folder on its volume: every non-folder once per
// link, its allocated bytes once per file identity.
struct Tally {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

Tally oracle(const std::string& root, const std::vector<std::string>& prune = {}) {
    std::vector<std::string> args{root, "-xdev"};
    if (!prune.empty()) {
        args.emplace_back("(");
        args.insert(args.end(), prune.begin(), prune.end());
        args.insert(args.end(), {")", "-prune", "-o"});
    }
    args.insert(args.end(), {"!", "-type", "d", "-printf", "%i %n %b\n"});
    const auto result = platform::runProcess(test::findTool("find"), args);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    Tally tally;
    std::set<std::uint64_t> seen;
    std::istringstream lines(result.output);
    std::uint64_t inode = 0, links = 0;
    std::int64_t blocks = 0;
    while (lines >> inode >> links >> blocks) {
        tally.files += 1;
        if (links < 2 || seen.insert(inode).second) tally.bytes += blocks * 512;
    }
    return tally;
}

std::vector<std::string> packagePrune() {
    std::vector<std::string> expr{"-type", "d", "("};
    for (auto ext : packageExtensions()) {
        if (expr.size() > 3) expr.emplace_back("-o");
        expr.insert(expr.end(), {"-iname", "?*." + std::string(ext)});
    }
    expr.emplace_back(")");
    return expr;
}

void writeSized(const std::string& path, std::size_t bytes) { test::writeFile(path, std::string(bytes, 'x')); }

// A small tree with every kind of entry the walker treats specially.
void buildTree(const std::string& root) {
    for (int i = 0; i < 1000; ++i) writeSized(root + "/small/f" + std::to_string(i), 4096);
    writeSized(root + "/small/edge.bin", 65536);
    writeSized(root + "/links/a/orig.bin", 100 * 1024);
    test::makeFolders(root + "/links/b");
    ASSERT_EQ(::link((root + "/links/a/orig.bin").c_str(), (root + "/links/b/twin.bin").c_str()), 0);
    ASSERT_EQ(::symlink("small", (root + "/sym").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
    writeSized(root + "/Photos Library.photoslibrary/data.bin", 128 * 1024);
    writeSized(root + "/Photos Library.photoslibrary/inner/x.txt", 10);
    writeSized(root + "/Tool.APP/Contents/bin", 70 * 1024);
    writeSized(root + "/.app/x.txt", 10);
    writeSized(root + "/.git/config", 100);
    writeSized(root + "/.hidden.bin", 70 * 1024);
    writeSized(root + "/node_modules/pkg/index.js", 80 * 1024);
    writeSized(root + "/deep/x/node_modules/y.js", 10);
    writeSized(root + "/skipme/big.bin", 90 * 1024);
    writeSized(root + "/keep/skipme/kept.bin", 10);
    writeSized(root + "/" + kRawName, 65536);
    const int fd = ::open((root + "/sparse.img").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "data", 4, 0), 4);
    ASSERT_EQ(::ftruncate(fd, 10 << 20), 0);
    ::close(fd);
}

struct Walked {
    std::shared_ptr<DiskNode> root;
    std::vector<DiskWalker::Progress> reports;
};

Walked walk(const std::string& path, DiskWalker::Options options = {},
            const std::function<void(DiskWalker&, const DiskWalker::Progress&)>& onProgress = {}) {
    DiskWalker walker(std::move(options));
    Walked walked;
    walked.root = walker.walk(path, [&](const DiskWalker::Progress& progress) {
        walked.reports.push_back(progress);
        if (onProgress) onProgress(walker, progress);
    });
    return walked;
}

std::shared_ptr<DiskNode> child(const std::shared_ptr<DiskNode>& folder, const std::string& name) {
    for (const auto& node : folder->children)
        if (node->name == name) return node;
    return nullptr;
}

std::vector<std::shared_ptr<DiskNode>> allNodes(const std::shared_ptr<DiskNode>& root) {
    std::vector<std::shared_ptr<DiskNode>> nodes{root};
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (const auto& node : nodes[i]->children) nodes.push_back(node);
    return nodes;
}

// Every folder holds the sum of its children, largest first.
void expectConsistentTotals(const std::shared_ptr<DiskNode>& root) {
    for (const auto& node : allNodes(root)) {
        if (!node->isFolder()) continue;
        std::int64_t size = 0, files = 0;
        for (std::size_t i = 0; i < node->children.size(); ++i) {
            size += node->children[i]->size;
            files += node->children[i]->fileCount;
            if (i > 0) {
                EXPECT_GE(node->children[i - 1]->size, node->children[i]->size) << node->path();
            }
            EXPECT_EQ(node->children[i]->parent.lock(), node);
        }
        EXPECT_EQ(node->size, size) << node->path();
        EXPECT_EQ(node->fileCount, files) << node->path();
    }
}

class DiskWalkerTree : public ::testing::Test {
protected:
    void SetUp() override {
        BRIGHTNOOK_REQUIRE_TOOL(find, "find");
        buildTree(dir.path());
        Patience::startOver();
    }
    TempDir dir;
};

TEST_F(DiskWalkerTree, DefaultWalkAgreesWithFindAndBuildsTheTree) {
    const Tally expected = oracle(dir.path());
    const auto walked = walk(dir.path() + "/"); // a trailing slash is dropped
    const auto& root = walked.root;
    EXPECT_EQ(root->name, dir.path());
    EXPECT_EQ(root->size, expected.bytes);
    EXPECT_EQ(root->fileCount, expected.files);
    expectConsistentTotals(root);
    EXPECT_FALSE(root->created().has_value()); // the root's own attributes are not read

    ASSERT_FALSE(walked.reports.empty());
    EXPECT_EQ(walked.reports.back(), (DiskWalker::Progress{root->fileCount, root->size, ""}));

    // 1,000 files of 4 KiB are one gathered node; 64 KiB gets a node of its own.
    const auto small = child(root, "small");
    ASSERT_TRUE(small);
    ASSERT_EQ(small->children.size(), 2u);
    const auto gathered = small->children[0];
    EXPECT_EQ(gathered->kind, Kind::smallFiles);
    EXPECT_EQ(gathered->fileCount, 1000);
    EXPECT_EQ(gathered->path(), dir.path() + "/small");
    EXPECT_EQ(gathered->size, oracle(dir.path() + "/small").bytes - small->children[1]->size);
    EXPECT_EQ(small->children[1]->name, "edge.bin");
    EXPECT_EQ(small->children[1]->logicalSize, 65536);

    // The second link of a file counts no bytes but keeps its identity.
    const auto orig = child(child(child(root, "links"), "a"), "orig.bin");
    const auto twin = child(child(child(root, "links"), "b"), "twin.bin");
    ASSERT_TRUE(orig && twin);
    EXPECT_EQ(orig->size + twin->size, std::max(orig->size, twin->size));
    EXPECT_GT(orig->size + twin->size, 0);
    EXPECT_EQ(orig->fileID, twin->fileID);
    EXPECT_EQ(twin->linkCount, 2u);
    EXPECT_EQ(twin->logicalSize, 100 * 1024);

    // Packages by extension (any case); a folder named ".app" is a plain folder;
    // the symbolic link to a folder is never entered.
    EXPECT_EQ(child(root, "Photos Library.photoslibrary")->kind, Kind::package);
    EXPECT_EQ(child(root, "Tool.APP")->kind, Kind::package);
    EXPECT_EQ(child(root, ".app")->kind, Kind::folder);
    EXPECT_FALSE(child(root, "sym"));
    EXPECT_FALSE(child(root, "pipe"));

    // A sparse file gets a node for its logical size but counts its allocation.
    const auto sparse = child(root, "sparse.img");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->logicalSize, 10 << 20);
    EXPECT_LT(sparse->size, 65536);

    // Names stay the bytes the file system gave.
    const auto raw = child(root, kRawName);
    ASSERT_TRUE(raw);
    struct stat st {};
    EXPECT_EQ(::lstat(raw->path().c_str(), &st), 0);
    EXPECT_EQ(raw->fileID, st.st_ino);
}

TEST_F(DiskWalkerTree, OptionsLeaveOutWhatTheySkip) {
    struct Case {
        const char* label;
        std::function<void(DiskWalker::Options&)> set;
        std::vector<std::string> prune;
        std::function<bool(const DiskNode&)> mustNotAppear;
    };
    const std::string skipped = dir.path() + "/skipme";
    const Case cases[] = {
        {"hidden",
         [](auto& o) { o.skipsHidden = true; },
         {"-name", ".*"},
         [](const DiskNode& n) { return !n.name.empty() && n.name[0] == '.'; }},
        {"packages", [](auto& o) { o.skipsPackageContents = true; }, packagePrune(),
         [](const DiskNode& n) { return n.kind == Kind::package; }},
        {"names",
         [](auto& o) { o.skippedNames = {"node_modules"}; },
         {"-type", "d", "-name", "node_modules"},
         [](const DiskNode& n) { return n.name == "node_modules"; }},
        {"paths",
         [&](auto& o) { o.skippedPaths = {skipped}; },
         {"-path", skipped},
         [&](const DiskNode& n) { return n.path() == skipped; }},
        {"floor",
         [](auto& o) { o.fileFloor = 1; },
         {},
         [](const DiskNode& n) { return n.kind == Kind::smallFiles && n.fileCount > 10; }},
    };
    for (const Case& c : cases) {
        DiskWalker::Options options;
        c.set(options);
        const Tally expected = oracle(dir.path(), c.prune);
        const auto root = walk(dir.path(), options).root;
        EXPECT_EQ(root->size, expected.bytes) << c.label;
        EXPECT_EQ(root->fileCount, expected.files) << c.label;
        for (const auto& node : allNodes(root)) {
            EXPECT_FALSE(c.mustNotAppear(*node)) << c.label << ": " << node->path();
        }
        expectConsistentTotals(root);
    }
    // A skipped path skips that folder only, not others of the same name.
    DiskWalker::Options options;
    options.skippedPaths = {skipped};
    EXPECT_TRUE(child(child(walk(dir.path(), options).root, "keep"), "skipme"));
}

TEST(DiskWalker, RootThatCannotBeOpenedIsEmpty) {
    TempDir dir;
    Patience::startOver();
    for (const std::string& path : {dir / "missing", dir / "file"}) {
        test::writeFile(dir / "file", "x");
        const auto walked = walk(path);
        EXPECT_TRUE(walked.root->children.empty());
        EXPECT_EQ(walked.root->size, 0);
        ASSERT_EQ(walked.reports.size(), 1u);
        EXPECT_EQ(walked.reports.back(), DiskWalker::Progress{});
    }
    EXPECT_TRUE(Patience::stuck().empty());
}

TEST(DiskWalker, FolderThatCannotBeOpenedStaysEmpty) {
    TempDir dir;
    writeSized(dir / "open/a.bin", 70 * 1024);
    writeSized(dir / "closed/b.bin", 70 * 1024);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
    // No one but root may open it, whoever runs the suite (its owner included).
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    const std::string root = dir.path();
    const int code = test::runAsNobody([&] {
        const auto walked = walk(root).root;
        const auto closed = child(walked, "closed");
        const auto open = child(walked, "open");
        if (!closed || !open) return 1;
        if (!closed->children.empty() || closed->size != 0 || closed->fileCount != 0) return 2;
        if (walked->fileCount != 1 || walked->size != open->size || open->size < 70 * 1024) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// Below "/" child paths are "/etc", never "//etc": a skipped path written the
// usual way matches, and the nodes' paths are the real ones.
TEST(DiskWalker, WalkingTheRootFolder) {
    DiskWalker::Options options;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/", error)) {
        const std::string name = entry.path().filename().string();
        if (name != "etc") options.skippedPaths.insert("/" + name);
    }
    Patience::startOver();
    const auto root = walk("/", options).root;
    EXPECT_EQ(root->path(), "/");
    const auto etc = child(root, "etc");
    ASSERT_TRUE(etc);
    EXPECT_EQ(etc->path(), "/etc");
    EXPECT_GT(etc->fileCount, 0);
    for (const auto& node : root->children) {
        EXPECT_EQ(node->path().rfind("//", 0), std::string::npos) << node->path();
        if (node->isFolder() && node != etc) {
            ADD_FAILURE() << "entered " << node->path();
        }
    }
}

// Folders nested deeper than one path may name (PATH_MAX) are still read.
TEST(DiskWalker, DeepChainPastPathMax) {
    TempDir dir;
    const std::string name(40, 'd');
    int at = ::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    const int depth = 150; // about 6,000 bytes of path
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
        const int next = ::openat(at, name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ::close(at);
        at = next;
        ASSERT_GE(at, 0);
    }
    const int fd = ::openat(at, "bottom.bin", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(70 * 1024, 'x');
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    ::close(at);

    const auto root = walk(dir.path()).root;
    EXPECT_EQ(root->fileCount, 1);
    EXPECT_GE(root->size, 70 * 1024);
    std::shared_ptr<DiskNode> node = root;
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(node->children.size(), 1u) << i;
        node = node->children[0];
    }
    EXPECT_EQ(node->children[0]->name, "bottom.bin");
    EXPECT_GT(node->children[0]->path().size(), 4096u);

    // Leave nothing TempDir cannot remove: take the chain apart from the bottom.
    std::vector<int> fds{::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC)};
    for (int i = 0; i < depth; ++i)
        fds.push_back(::openat(fds.back(), name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    ::unlinkat(fds.back(), "bottom.bin", 0);
    for (int i = depth; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

// The node at `relative` (names joined by "/") below `root`, or null.
std::shared_ptr<DiskNode> nodeAt(std::shared_ptr<DiskNode> node, const std::string& relative) {
    std::size_t start = 0;
    while (node && start <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        node = child(node, relative.substr(start, slash - start));
        start = slash + 1;
    }
    return node;
}

std::shared_ptr<DiskNode> gatheredIn(const std::shared_ptr<DiskNode>& folder) {
    for (const auto& node : folder->children)
        if (node->kind == Kind::smallFiles) return node;
    return nullptr;
}

// Which link of a file holds its bytes never depends on which folder a thread
// happens to finish first: the folder that sorts first by name from the top
// holds them (a folder before those inside it, the first name within one),
// although shallow folders are read long before deep ones.
TEST(DiskWalker, LinkedFileCountsWhereItsFolderSortsFirst) {
    struct Case {
        std::vector<std::string> links; // the first is written, the others linked to it
        std::size_t bytes;
        std::string holder; // the link that holds the bytes
    };
    const std::vector<Case> cases{
        {{"z/deep.bin", "a/b/c/d/e/deep.bin"}, 100 * 1024, "a/b/c/d/e/deep.bin"},
        {{"ab-c/name.bin", "ab/c/name.bin"}, 90 * 1024, "ab/c/name.bin"}, // by name, not by path text
        {{"m/n/outer.bin", "m/outer.bin"}, 80 * 1024, "m/outer.bin"},
        {{"q/two.bin", "q/one.bin", "q/three.bin"}, 70 * 1024, "q/one.bin"},
        {{"y/small.txt", "b/x/y/z/small.txt"}, 4096, "b/x/y/z/small.txt"}, // a gathered file
    };
    TempDir dir;
    for (const Case& c : cases) {
        writeSized(dir / c.links[0], c.bytes);
        for (std::size_t i = 1; i < c.links.size(); ++i) {
            test::makeFolders(std::filesystem::path(dir / c.links[i]).parent_path().string());
            ASSERT_EQ(::link((dir / c.links[0]).c_str(), (dir / c.links[i]).c_str()), 0) << c.links[i];
        }
    }
    // Busy shallow folders keep threads away from the deep ones for longer.
    for (int i = 0; i < 50; ++i) writeSized(dir / ("pad/p" + std::to_string(i) + "/f.bin"), 10);
    Patience::startOver();

    for (int round = 0; round < 3; ++round) {
        const auto root = walk(dir.path()).root;
        expectConsistentTotals(root);
        for (const Case& c : cases) {
            for (const std::string& link : c.links) {
                struct stat info {};
                ASSERT_EQ(::stat((dir / link).c_str(), &info), 0);
                const std::int64_t expected = link == c.holder ? info.st_blocks * 512 : 0;
                const auto node = nodeAt(root, link);
                if (c.bytes >= 65536) {
                    ASSERT_TRUE(node) << link;
                    EXPECT_EQ(node->size, expected) << link << " in round " << round;
                } else {
                    const auto folder = nodeAt(root, std::filesystem::path(link).parent_path().string());
                    ASSERT_TRUE(folder && gatheredIn(folder)) << link;
                    EXPECT_EQ(gatheredIn(folder)->size, expected) << link << " in round " << round;
                }
            }
        }
    }
}

// Exit status of a child that could not make a mount namespace of its own.
constexpr int kNoNamespace = 77;

// Two volumes (tmpfs) each hold a file with two links, both files numbered
// alike; an overlay shows them in one folder, where each keeps its own
// volume's device. Both files count, each once.
TEST(DiskWalker, LinkedFilesOnTwoVolumesWithOneInodeNumberBothCount) {
    TempDir dir;
    for (const char* folder : {"a", "b", "merged"}) test::makeFolders(dir / folder);
    const std::string root = dir.path();
    Patience::startOver();
    const int code = test::runInPrivateMounts([&] {
        for (const char* volume : {"a", "b"}) {
            const std::string at = root + "/" + volume;
            if (::mount("brightnook-test", at.c_str(), "tmpfs", 0, "size=4m") != 0) return kNoNamespace;
        }
        writeSized(root + "/a/one.bin", 100 * 1024);
        writeSized(root + "/b/two.bin", 80 * 1024);
        if (::link((root + "/a/one.bin").c_str(), (root + "/a/one-link.bin").c_str()) != 0 ||
            ::link((root + "/b/two.bin").c_str(), (root + "/b/two-link.bin").c_str()) != 0)
            return 1;
        const std::string lower = "lowerdir=" + root + "/a:" + root + "/b";
        const std::string merged = root + "/merged";
        if (::mount("overlay", merged.c_str(), "overlay", MS_RDONLY, (lower + ",xino=off").c_str()) != 0 &&
            ::mount("overlay", merged.c_str(), "overlay", MS_RDONLY, lower.c_str()) != 0)
            return kNoNamespace;
        struct stat one {
        }, two{};
        if (::stat((merged + "/one.bin").c_str(), &one) != 0 || ::stat((merged + "/two.bin").c_str(), &two) != 0)
            return 2;
        if (one.st_ino != two.st_ino || one.st_dev == two.st_dev) return kNoNamespace + 1; // no collision to show

        const auto walked = walk(merged).root;
        if (walked->fileCount != 4) return 3;
        if (walked->size != (one.st_blocks + two.st_blocks) * 512) return 4;
        const auto first = child(walked, "one.bin"), second = child(walked, "two.bin");
        const auto firstLink = child(walked, "one-link.bin"), secondLink = child(walked, "two-link.bin");
        if (!first || !second || !firstLink || !secondLink) return 5;
        if (first->size + firstLink->size != one.st_blocks * 512) return 6;
        if (second->size + secondLink->size != two.st_blocks * 512) return 7;
        return 0;
    });
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(code);
    if (code == kNoNamespace) GTEST_SKIP() << "no private mount namespace with tmpfs and overlay mounts here";
    if (code == kNoNamespace + 1) GTEST_SKIP() << "the two volumes numbered their files differently";
    EXPECT_EQ(code, 0);
}

// The helper file system: data.bin (204,800 bytes allocated), small.txt
// (4,096) and the folder "slow" whose listing blocks.
constexpr std::int64_t kFuseBytes = 204800 + 4096;

TEST(DiskWalkerStall, FolderThatBlocksIsGivenUpOnAndTheRestCounted) {
    TempDir dir;
    test::makeFolders(dir / "mnt");
    test::StallingFuse fuse(dir / "mnt");
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);

    Patience::startOver();
    Patience::heldUp("/elsewhere");                          // brings the limit down to 1 second
    const int strandedBefore = Patience::threadsGivenUpOn(); // earlier tests' may still be ending
    const auto start = Clock::now();
    const auto walked = walk(fuse.mountPoint());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 4.0); // well below the full 5 second limit
    EXPECT_EQ(Patience::stuck(), (std::vector<std::string>{"/elsewhere", fuse.mountPoint() + "/slow"}));

    const auto& root = walked.root;
    EXPECT_EQ(root->size, kFuseBytes);
    EXPECT_EQ(root->fileCount, 2);
    const auto slow = child(root, "slow");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->kind, Kind::folder);
    EXPECT_TRUE(slow->children.empty());
    EXPECT_EQ(slow->size, 0);
    EXPECT_EQ(walked.reports.back(), (DiskWalker::Progress{2, kFuseBytes, ""}));

    // The reader given up on is still blocked inside "slow", and counted, so
    // that quitting does not wait for it; once the file system goes away and
    // the listing fails, it ends and counts itself out.
    EXPECT_GE(Patience::threadsGivenUpOn(), 1);
    EXPECT_LE(Patience::threadsGivenUpOn(), strandedBefore + 1);
    fuse.unmount();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Patience::threadsGivenUpOn() > strandedBefore && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(Patience::threadsGivenUpOn(), strandedBefore);
    Patience::startOver();
}

TEST(DiskWalkerStall, CancelReturnsAtOnceWithWhatWasRead) {
    TempDir dir;
    test::makeFolders(dir / "mnt");
    test::StallingFuse fuse(dir / "mnt");
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);

    Patience::startOver(); // full 5 second limit: only cancelling ends this walk early
    std::string busy;
    const auto start = Clock::now();
    const auto walked = walk(fuse.mountPoint(), {}, [&](DiskWalker& walker, const DiskWalker::Progress& p) {
        if (busy.empty()) busy = p.folder;
        walker.cancel();
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    EXPECT_EQ(busy, fuse.mountPoint() + "/slow");
    EXPECT_TRUE(Patience::stuck().empty());
    EXPECT_EQ(walked.root->size, kFuseBytes);
    EXPECT_EQ(walked.root->fileCount, 2);
    EXPECT_EQ(walked.reports.back(), (DiskWalker::Progress{2, kFuseBytes, ""}));
    expectConsistentTotals(walked.root);
}

// The thread reading "held" is given up on; let go then, it finishes reading
// there and meets one link of twin.bin while "later", which holds the other,
// is still being read. What it met must not count: its folder is dropped, so
// the file counts at its other link.
TEST(DiskWalkerStall, LinksMetByAThreadGivenUpOnCountElsewhere) {
    TempDir dir;
    test::makeFolders(dir / "mnt");
    test::StallingFuse fuse(dir / "mnt", test::StallingFuse::Layout::heldLinks);
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);

    Patience::startOver();
    Patience::heldUp("/elsewhere"); // brings the limit down to 1 second
    const std::string held = fuse.mountPoint() + "/held";
    bool released = false;
    const auto walked = walk(fuse.mountPoint(), {}, [&](DiskWalker&, const DiskWalker::Progress&) {
        const auto stuck = Patience::stuck();
        if (!released && std::find(stuck.begin(), stuck.end(), held) != stuck.end()) {
            fuse.release();
            released = true;
        }
    });
    EXPECT_TRUE(released);
    EXPECT_EQ(Patience::stuck(), (std::vector<std::string>{"/elsewhere", held}));
    const auto& root = walked.root;
    const auto twin = child(child(root, "later"), "twin.bin");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->size, 204800);
    EXPECT_EQ(root->size, 204800);
    EXPECT_EQ(root->fileCount, 1);
    EXPECT_TRUE(child(root, "held")->children.empty());
    EXPECT_EQ(walked.reports.back(), (DiskWalker::Progress{1, 204800, ""}));
    Patience::startOver();
}

TEST(DiskWalkerStall, MountInsideTheWalkedFolderIsLeftOut) {
    TempDir dir;
    writeSized(dir / "tree/a.bin", 70 * 1024);
    test::makeFolders(dir / "tree/mnt");
    test::StallingFuse fuse(dir / "tree/mnt", /*stallRoot=*/true);
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);

    Patience::startOver();
    const auto start = Clock::now();
    const auto root = walk(dir / "tree").root;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0);
    EXPECT_TRUE(Patience::stuck().empty());
    EXPECT_FALSE(child(root, "mnt"));
    EXPECT_EQ(root->fileCount, 1);
}

} // namespace
} // namespace brightnook
