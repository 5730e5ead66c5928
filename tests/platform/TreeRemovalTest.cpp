/*
 * Tests platform::removeTree on files, fifos, odd names, hard and symbolic links, very deep trees,
 * mounts and unreadable folders, checking both what remains and the error code it returns. The
 * helpers list what lies below a folder without following links, count this process's open
 * descriptors through /proc/self/fd, and run a body in a forked child so that a lowered descriptor
 * limit stays out of the test process. Each test builds its tree in a TempDir, calls removeTree,
 * then compares what survives. The permission test skips unless run as root.
 */
#include "core/platform/TreeRemoval.h"

#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brightnook {
namespace {

namespace fs = std::filesystem;
using Items = std::set<std::string>;

// A default error_code has value zero, so it equals only a success result; EXPECT_EQ compares
// value and category together.
const std::error_code kNone;
const std::error_code kBusy = std::make_error_code(std::errc::device_or_resource_busy);

using test::exists;

// Every item below `folder` as a path relative to it (links not followed).
Items itemsBelow(const std::string& folder) {
    Items items;
    std::error_code ec;
    // The error_code overloads end the loop on the first error instead of throwing, so a missing
    // folder yields an empty set.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        items.insert(it->path().string().substr(folder.size() + 1));
    return items;
}

int openDescriptors() {
    int count = 0;
    // The count also includes "." and ".." and the descriptor opendir holds, but every count is
    // taken the same way, so these extras cancel when two counts are compared.
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder)) ++count;
        ::closedir(folder);
    }
    return count;
}

// Runs `body` in a forked child; its value comes back as the exit status.
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit skips exit handlers and stdio flushing inherited from the parent; only the low 8 bits
    // of the body's value reach the parent.
    if (pid == 0) _exit(body());
    int status = 0;
    // A failed fork, a failed wait or death by a signal all give -1, which no exit status can
    // equal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makeLink(const std::string& target, const std::string& link) {
    // A failed ASSERT returns only from this helper; the calling test carries on.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

TEST(TreeRemoval, RemovesEveryKindOfItem) {
    test::TempDir dir;
    const std::string outside = dir / "outside";
    test::writeFile(outside + "/linked", "shared");

    struct Case {
        const char* label;
        std::function<void(const std::string&)> make;
        // Appended to the path given to removeTree, so one case names its folder with a trailing
        // "/".
        const char* suffix = "";
    } const cases[] = {
        {"file", [](const std::string& at) { test::writeFile(at, "x"); }},
        {"empty folder", [](const std::string& at) { test::makeFolders(at); }},
        {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"folder named with a trailing slash", [](const std::string& at) { test::writeFile(at + "/f", "x"); }, "/"},
        {"folder of odd names and hard links",
         [&](const std::string& at) {
             // Covers a leading dot, a newline, bytes that are not UTF-8 and a leading dash, which
             // a command line would read as options.
             for (const char* name : {"/.hidden", "/name\nwith newline", "/\xff\xfe", "/-rf", "/a/b/c/file"})
                 test::writeFile(at + name, "x");
             // The hard link shares its inode with outside/linked; removal must drop only the
             // link, as the content check after the loop shows.
             ASSERT_EQ(::link((outside + "/linked").c_str(), (at + "/a/hardlink").c_str()), 0);
             ASSERT_EQ(::mkfifo((at + "/a/b/fifo").c_str(), 0600), 0);
             test::makeFolders(at + "/a/empty/emptier");
         }},
    };
    for (const Case& c : cases) {
        // Every case reuses the same path, so each removal must leave it free for the next case.
        const std::string item = dir / "item";
        c.make(item);
        EXPECT_EQ(platform::removeTree(item + c.suffix), kNone) << c.label;
        EXPECT_FALSE(exists(item)) << c.label;
    }
    EXPECT_EQ(test::readFile(outside + "/linked"), "shared");

    // A missing path answers ENOENT, a path ending in "/." EINVAL, and "/" EBUSY; the next check
    // shows none of them touched the outside folder.
    EXPECT_EQ(platform::removeTree(dir / "missing"), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(platform::removeTree(outside + "/."), std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(platform::removeTree("/"), kBusy);
    EXPECT_TRUE(exists(outside + "/linked"));
}

// Links inside the tree and a link as the top go as links; what they point
// at stays whole.
TEST(TreeRemoval, LinksAreRemovedNeverFollowed) {
    test::TempDir dir;
    const std::string outside = dir / "outside";
    test::writeFile(outside + "/file", "x");
    test::writeFile(outside + "/folder/deeper/file", "x");
    // Snapshot compared at the end: nothing reached through a link may change.
    const Items before = itemsBelow(outside);

    const std::string tree = dir / "tree";
    test::writeFile(tree + "/sub/own", "x");
    makeLink(outside, tree + "/to-folder");
    makeLink(outside + "/file", tree + "/sub/to-file");
    // Relative target resolved from tree/sub, reaching dir/outside/folder.
    makeLink("../../outside/folder", tree + "/sub/relative");
    makeLink("/", tree + "/to-root");
    // A link back to the tree's own top forms a cycle that following would never end.
    makeLink(tree, tree + "/sub/to-itself");
    makeLink(outside, dir / "top-link");

    EXPECT_EQ(platform::removeTree(dir / "top-link"), kNone);
    EXPECT_FALSE(exists(dir / "top-link"));
    EXPECT_EQ(platform::removeTree(tree), kNone);
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(itemsBelow(outside), before);
}

TEST(TreeRemoval, DeepTreeGoesWithFewDescriptors) {
    // 3,000 levels: paths far past PATH_MAX and more folders than a process
    // may hold open.
    constexpr int levels = 3000;
    test::TempDir dir;
    ASSERT_TRUE(test::makeDeepTree(dir / "deep", levels, "x"));
    const int before = openDescriptors();
    // An item named by a path longer than PATH_MAX goes too.
    std::string longPath = dir / "deep";
    // 2,499 appended "/d" parts add 4,998 characters, and the ASSERT confirms the total passes
    // PATH_MAX.
    for (int level = 1; level < 2500; ++level) longPath += "/d";
    ASSERT_GT(longPath.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(platform::removeTree(longPath + "/d"), kNone);
    // A second call on the same path answers ENOENT, proving the first really removed it.
    EXPECT_EQ(platform::removeTree(longPath + "/d"), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(platform::removeTree(longPath + "/file"), kNone);
    EXPECT_EQ(platform::removeTree(dir / "deep"), kNone);
    EXPECT_FALSE(exists(dir / "deep"));
    // An equal count shows removeTree closed every descriptor it opened, at any depth.
    EXPECT_EQ(openDescriptors(), before);

    // Again where only a handful more descriptors may be opened.
    ASSERT_TRUE(test::makeDeepTree(dir / "tight", levels, "x"));
    const int status = inChild([&] {
        // Soft and hard limits are the current count plus 6, so a removal that held one descriptor
        // per level (3,000) would fail; it runs in the child, leaving the parent's limit
        // untouched.
        const rlimit limit{static_cast<rlim_t>(openDescriptors() + 6), static_cast<rlim_t>(openDescriptors() + 6)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        // A nonzero error_code converts to true; codes 2, 3 and 4 tell which step failed.
        if (platform::removeTree(dir / "tight")) return 3;
        return exists(dir / "tight") ? 4 : 0;
    });
    EXPECT_EQ(status, 0);
}

// A mounted volume inside the tree stays whole, with the folders that hold
// it; a mount as the top item is not touched at all.
TEST(TreeRemoval, MountsInsideStayWithTheFoldersAboveThem) {
    enum class Kind { tmpfs, boundFolder, boundFile };
    struct Case {
        const char* label;
        Kind kind;
        // When true, removeTree is given the mount point itself rather than the tree holding it.
        bool top;
    } const cases[] = {
        {"tmpfs inside", Kind::tmpfs, false},
        {"bind mount of a folder on the same volume inside", Kind::boundFolder, false},
        {"bind mount of a file inside", Kind::boundFile, false},
        {"tmpfs as the top", Kind::tmpfs, true},
        {"bind mount of the same volume as the top", Kind::boundFolder, true},
    };
    test::TempDir dir;
    std::string output;
    // The body returns 0 or index*10+step: 32, for example, means case 3 did not answer EBUSY.
    const int status = test::runInPrivateMounts(
        [&] {
            int index = 0;
            for (const Case& c : cases) {
                ++index;
                // Printed so the failing case's label appears in the output shown by the final
                // EXPECT.
                std::printf("%s\n", c.label);
                const std::string tree = dir / ("tree" + std::to_string(index));
                const std::string point = tree + "/a/b/m";
                const std::string source = dir / ("source" + std::to_string(index));
                test::writeFile(tree + "/a/sibling", "x");
                test::writeFile(tree + "/a/b/other/file", "x");
                test::writeFile(tree + "/c/d/file", "x");
                std::string kept; // what the mount shows inside the tree
                switch (c.kind) {
                    case Kind::tmpfs:
                        test::makeFolders(point);
                        if (!test::mountTmpfs(point)) return index * 10 + 1;
                        test::writeFile(point + "/kept", "x");
                        kept = point + "/kept";
                        break;
                    case Kind::boundFolder:
                        test::makeFolders(point);
                        test::writeFile(source + "/kept", "x");
                        if (!test::bindMount(source, point)) return index * 10 + 1;
                        kept = point + "/kept";
                        break;
                    case Kind::boundFile:
                        // A file bind mount needs a file, not a folder, as its mount point.
                        test::writeFile(point, "");
                        test::writeFile(source, "kept");
                        if (!test::bindMount(source, point)) return index * 10 + 1;
                        kept = point;
                        break;
                }
                // Every case expects EBUSY, whether the mount lies inside the tree or is the top.
                if (platform::removeTree(c.top ? point : tree) != kBusy) return index * 10 + 2;
                // A bound file shows the source's "kept"; the other kinds show the "x" written
                // inside the mount.
                if (test::readFile(kept) != (c.kind == Kind::boundFile ? "kept" : "x")) return index * 10 + 3;
                if (c.kind != Kind::tmpfs && !exists(c.kind == Kind::boundFile ? source : source + "/kept"))
                    return index * 10 + 4;
                if (c.top) {
                    if (!exists(tree + "/a/sibling")) return index * 10 + 5;
                    continue;
                }
                // The folders on the way to the mount point stay; everything beside them must go.
                for (const std::string& stays : {tree, tree + "/a", tree + "/a/b"})
                    if (!exists(stays)) return index * 10 + 6;
                for (const std::string& goes : {tree + "/a/sibling", tree + "/a/b/other", tree + "/c"})
                    if (exists(goes)) return index * 10 + 7;
            }
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

// As root every folder goes whatever its permissions; as the owner, what
// survives is what `rm -rf` leaves, and the call answers EACCES.
TEST(TreeRemoval, PermissionsAsRootAndAsTheOwnerMatchRm) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as root and as another owner";
    BRIGHTNOOK_REQUIRE_TOOL(rm, "rm");
    test::TempDir dir;
    // 0755 lets uid 65534 reach the trees built below.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto build = [&](const std::string& top) {
        for (const char* folder : {"/free", "/readonly", "/locked", "/unsearchable", "/unreadable"})
            test::writeFile(top + folder + "/file", "x");
        test::makeFolders(top + "/lockedEmpty");
        for (const auto& item : fs::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(item.path().c_str(), 65534, 65534), 0);
        // The top is chowned apart because the recursive iterator yields only entries below it.
        ASSERT_EQ(::lchown(top.c_str(), 65534, 65534), 0);
        const std::pair<const char*, mode_t> modes[] = {
            {"/readonly", 0555}, {"/locked", 0}, {"/lockedEmpty", 0}, {"/unsearchable", 0600}, {"/unreadable", 0300}};
        for (const auto& [folder, mode] : modes) ASSERT_EQ(::chmod((top + folder).c_str(), mode), 0);
    };

    build(dir / "asRoot");
    // As root every folder goes, whatever its mode.
    EXPECT_EQ(platform::removeTree(dir / "asRoot"), kNone);
    EXPECT_FALSE(exists(dir / "asRoot"));

    build(dir / "ours");
    build(dir / "theirs");
    // As uid 65534 the call must answer EACCES, while leaving behind some items.
    EXPECT_EQ(test::runAsNobody([&] {
                  return platform::removeTree(dir / "ours") == std::make_error_code(std::errc::permission_denied) ? 0
                                                                                                                  : 1;
              }),
              0);
    const std::string rmCommand = "'" + rm + "' -rf '" + (dir / "theirs") + "' 2>/dev/null";
    // rm -rf on an identical tree must fail too; its messages are discarded.
    EXPECT_EQ(test::runAsNobody([&] { return std::system(rmCommand.c_str()) == 0 ? 0 : 1; }), 1);
    const Items left = itemsBelow(dir / "ours");
    EXPECT_FALSE(left.empty());
    // removeTree and rm leave exactly the same items.
    EXPECT_EQ(left, itemsBelow(dir / "theirs"));
}

} // namespace
} // namespace brightnook
