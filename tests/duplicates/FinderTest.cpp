#include "DuplicateFixture.h"

#include "core/foundation/Patience.h"
#include "core/platform/TreeRemoval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brightnook::test {
namespace {

using Paths = std::vector<std::string>;

// Every report of a search, gathered from whatever thread sent it.
struct Reports {
    std::mutex lock;
    std::vector<DuplicateStage> stages;
    DuplicateFinder::ProgressFunction callback() {
        return [this](const DuplicateStage& stage) {
            std::lock_guard guard(lock);
            stages.push_back(stage);
        };
    }
    std::vector<DuplicateComparing> comparing() {
        std::vector<DuplicateComparing> found;
        for (const auto& stage : stages)
            if (auto* report = std::get_if<DuplicateComparing>(&stage)) found.push_back(*report);
        return found;
    }
};

class Finder : public DuplicateTree {
protected:
    // Every group holds files whose bytes really are equal.
    void expectEqualContent(const std::vector<DuplicateGroup>& groups) {
        for (const auto& group : groups) {
            ASSERT_GE(group.files.size(), 2u);
            const std::string first = readFile(group.files.front().url);
            for (const auto& file : group.files) EXPECT_EQ(readFile(file.url), first) << file.url;
        }
    }
};

TEST_F(Finder, GroupsCopiesByContentAndLeavesOutDecoysThatDifferAnywhere) {
    const std::int64_t size = 300000;
    copies({"a/two-1", "b/two-2", "d/two-3"}, size, 1);
    copies({"a/three-1", "b/three-2", "c/three-3"}, size + 1, 2);
    copies({"f1", "f2", "a/f3", "b/f4", "c/f5"}, size, 3);
    // Same size as the pair, one byte different in the head, the tail, the middle.
    for (auto [name, offset] : {std::pair{"head", 0l}, {"tail", size - 1}, {"middle", size / 2}}) {
        auto made = copies({std::string("decoy-") + name}, size, 1);
        flipByte(made.front(), offset);
    }
    // The middle decoy has a twin: two files equal to each other, not to the pair.
    copies({"decoy-middle-twin"}, size, 1);
    flipByte(home("decoy-middle-twin"), size / 2);
    // A hard link to a member adds no copy; a file and its own link are no group.
    ASSERT_EQ(::link(home("a/two-1").c_str(), home("c/two-link").c_str()), 0);
    copies({"alone"}, size + 7, 4);
    ASSERT_EQ(::link(home("alone").c_str(), home("alone-link").c_str()), 0);

    Reports reports;
    const auto groups = DuplicateFinder(paths, 65536).find(std::nullopt, reports.callback());
    auto found = groupPaths(groups);
    // Whichever link of the pair the walk met first stands for it.
    std::set<Paths> expected{{"a/three-1", "b/three-2", "c/three-3"},
                             {"a/f3", "b/f4", "c/f5", "f1", "f2"},
                             {"decoy-middle", "decoy-middle-twin"}};
    const bool viaLink = found.count({"b/two-2", "c/two-link", "d/two-3"}) == 1;
    expected.insert(viaLink ? Paths{"b/two-2", "c/two-link", "d/two-3"} : Paths{"a/two-1", "b/two-2", "d/two-3"});
    EXPECT_EQ(found, expected);
    expectEqualContent(groups);

    // Largest suggested saving first.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups.front().files.size(), 5u);
    for (std::size_t i = 1; i < groups.size(); ++i)
        EXPECT_GE(groups[i - 1].suggestedReclaimable(), groups[i].suggestedReclaimable());

    // The walk's reports come first, the last of them with no folder; then
    // the comparison, whose count never passes the total and reaches it.
    const auto comparing = reports.comparing();
    ASSERT_FALSE(comparing.empty());
    std::size_t firstComparing = 0;
    while (!std::holds_alternative<DuplicateComparing>(reports.stages[firstComparing])) ++firstComparing;
    ASSERT_GT(firstComparing, 0u);
    EXPECT_EQ(std::get<DuplicateLooking>(reports.stages[firstComparing - 1]).folder, "");
    const std::int64_t total = comparing.front().total;
    // The two-copy content with its third copy, five, four decoys; the three;
    // the lone linked file is no candidate.
    EXPECT_EQ(total, 12 * size + 3 * (size + 1));
    std::int64_t most = 0;
    for (const auto& report : comparing) {
        EXPECT_EQ(report.total, total);
        EXPECT_LE(report.done, total);
        most = std::max(most, report.done);
    }
    EXPECT_EQ(most, total);
}

TEST_F(Finder, SizesAtTheFloorAndTheHeadAndTailBoundary) {
    // The floor: files one byte below it are not compared at all.
    copies({"below-1", "below-2"}, 1048575, 1);
    copies({"at-1", "at-2"}, 1048576, 2);
    // At the threshold the partial digest is the whole one; above it the
    // byte between head and tail is only seen by the whole pass.
    copies({"t0-1", "t0-2"}, 131072, 3);
    copies({"t1-1", "t1-2", "t1-decoy"}, 131073, 4);
    flipByte(home("t1-decoy"), 65536);
    copies({"t0-decoy"}, 131072, 3);
    flipByte(home("t0-decoy"), 65536);

    EXPECT_EQ(groupPaths(find(1048576)), (std::set<Paths>{{"at-1", "at-2"}}));
    const auto groups = find(131072);
    EXPECT_EQ(groupPaths(groups),
              (std::set<Paths>{{"at-1", "at-2"}, {"below-1", "below-2"}, {"t0-1", "t0-2"}, {"t1-1", "t1-2"}}));
    expectEqualContent(groups);
}

TEST_F(Finder, AGroupMustFreeMoreThan4095Bytes) {
    // Sparse copies own no blocks, so removing them frees nothing.
    for (const char* name : {"sparse-1", "sparse-2", "sparse-3"}) {
        const int fd = ::open(home(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1048576), 0);
        ::close(fd);
    }
    // One written block each: the extra copy frees 4,096 bytes.
    const std::string block = patternBytes(4096, 9);
    for (const char* name : {"block-1", "block-2"}) {
        const int fd = ::open(home(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), 4096);
        ASSERT_EQ(::ftruncate(fd, 1048577), 0);
        ::close(fd);
    }
    const auto groups = find(1048576);
    ASSERT_EQ(groupPaths(groups), (std::set<Paths>{{"block-1", "block-2"}}));
    EXPECT_EQ(groups.front().files[1].reclaimable, 4096);
}

TEST_F(Finder, ACopyWithAnotherNameOutsideTheGroupFreesNothing) {
    const std::int64_t size = 3000000;
    copies({"Documents/a.bin", "Downloads/a.bin"}, size, 1);
    makeFolders(home(".cache"));
    ASSERT_EQ(::link(home("Downloads/a.bin").c_str(), home(".cache/a-link.bin").c_str()), 0);
    // Removing the one copy outside Documents frees nothing: no group.
    EXPECT_TRUE(find(1048576).empty());

    copies({"Desktop/a.bin"}, size, 1);
    const auto groups = find(1048576);
    ASSERT_EQ(groups.size(), 1u);
    const auto& files = groups.front().files;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].url, home("Documents/a.bin"));
    struct stat status {};
    ASSERT_EQ(::stat(home("Desktop/a.bin").c_str(), &status), 0);
    for (const auto& file : files) {
        if (file.url == home("Downloads/a.bin")) {
            EXPECT_EQ(file.reclaimable, 0);
        } else if (file.url == home("Desktop/a.bin")) {
            EXPECT_EQ(file.reclaimable, status.st_blocks * 512);
        }
    }
    EXPECT_EQ(groups.front().suggestedReclaimable(), status.st_blocks * 512);
}

TEST_F(Finder, OnlyRegularFilesThatCouldFreeEnoughAreEverOpened) {
    // Nothing here can be freed or is a file at all.
    makeFolders(home("none"));
    for (const char* name : {"none/empty-1", "none/empty-2", "none/empty-3"}) writeBytes(home(name), "");
    for (const char* name : {"none/holes-1", "none/holes-2"}) {
        const int fd = ::open(home(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 * 1048576), 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo(home("none/fifo").c_str(), 0600), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    struct CloseGuard {
        int fd;
        ~CloseGuard() { ::close(fd); }
    } socketGuard{listening};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = home("none/socket");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // A real pair elsewhere, so that the search has something to read.
    copies({"real/a", "real/b"}, 200000, 1);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    CloseGuard watchGuard{watch};
    ASSERT_GE(::inotify_add_watch(watch, home("none").c_str(), IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(watch, home("real").c_str(), IN_OPEN), 0);

    EXPECT_EQ(groupPaths(find(0)), (std::set<Paths>{{"real/a", "real/b"}}));
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) opened.insert(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    EXPECT_EQ(opened, (std::set<std::string>{"a", "b"}));
}

TEST_F(Finder, LeavesOutHiddenItemsPackagesTheLibraryNodeModulesAndLinks) {
    const std::int64_t size = 200000;
    copies({"Documents/keep", ".hidden/x", "Documents/.dot", "Library/x", "code/node_modules/x", "Tool.app/x",
            "deep/node_modules/y/x"},
           size, 1);
    ASSERT_EQ(::symlink(home("Documents/keep").c_str(), home("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(home("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(find(65536).empty());

    copies({"Music/keep"}, size, 1);
    EXPECT_EQ(groupPaths(find(65536)), (std::set<Paths>{{"Documents/keep", "Music/keep"}}));
}

TEST_F(Finder, CopiesDeeperThanPathMaxAreFoundAndMeasured) {
    // Twenty folders of 243 bytes: the files' paths are longer than one call
    // of the system takes. Sizes on both sides of the head-and-tail threshold.
    struct Guard {
        std::string home;
        ~Guard() { platform::removeTree(home); }
    } guard{paths.home};
    const std::string small = patternBytes(100000, 3), large = patternBytes(300000, 4);
    const std::string deepSmall = writeDeep(home("a"), 20, 243, 'a', "small", small);
    writeDeep(home("b"), 20, 243, 'b', "small", small);
    writeDeep(home("a"), 20, 243, 'a', "large", large);
    writeDeep(home("c"), 20, 243, 'c', "large", large);
    ASSERT_GT(deepSmall.size(), std::size_t(PATH_MAX));
    const auto groups = find(65536);
    ASSERT_EQ(groups.size(), 2u);
    std::set<std::string> names;
    for (const auto& group : groups) {
        ASSERT_EQ(group.files.size(), 2u);
        for (const auto& file : group.files) {
            names.insert(file.name());
            EXPECT_GT(file.url.size(), std::size_t(PATH_MAX));
            ASSERT_TRUE(file.stamp);
            EXPECT_EQ(file.inode, file.stamp->inode);
            EXPECT_GT(file.reclaimable, 0);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"small", "large"}));
}

TEST_F(Finder, NothingToCompareSendsOnlyTheWalkReports) {
    copies({"one"}, 200000, 1);
    copies({"two"}, 200001, 1);
    Reports reports;
    EXPECT_TRUE(DuplicateFinder(paths, 65536).find(std::nullopt, reports.callback()).empty());
    EXPECT_FALSE(reports.stages.empty());
    EXPECT_TRUE(reports.comparing().empty());
}

TEST_F(Finder, FilesThatChangeAfterTheWalkAreNeverReportedAsCopies) {
    const std::int64_t size = 300000;
    copies({"keep-1", "keep-2", "shrinks", "grows", "vanishes", "fifo", "replaced", "edited"}, size, 1);
    const std::string bytes = patternBytes(size, 1);
    bool changed = false;
    const auto changeTree = [&](const DuplicateStage& stage) {
        auto* looking = std::get_if<DuplicateLooking>(&stage);
        // The walk's last report: every file listed, nothing hashed yet. (A report
        // with no folder can also come first, before anything was listed.)
        if (!looking || !looking->folder.empty() || looking->files < 8 || changed) return;
        changed = true;
        ::truncate(home("shrinks").c_str(), size - 1);
        writeBytes(home("grows"), bytes + "tail");
        ::unlink(home("vanishes").c_str());
        ::unlink(home("fifo").c_str());
        ::mkfifo(home("fifo").c_str(), 0600);
        // The same bytes under a new inode: another file than the walk saw.
        writeBytes(home("replaced.new"), bytes);
        ::rename(home("replaced.new").c_str(), home("replaced").c_str());
        flipByte(home("edited"), size / 2);
    };
    const auto groups = find(65536, changeTree);
    ASSERT_TRUE(changed);
    // A file that grew is compared over the bytes the walk saw.
    EXPECT_EQ(groupPaths(groups), (std::set<Paths>{{"grows", "keep-1", "keep-2"}}));
}

TEST_F(Finder, ACancelledSearchReturnsNothing) {
    copies({"a-1", "a-2"}, 200000, 1);
    copies({"b-1", "b-2"}, 200001, 2);
    copies({"c-1", "c-2"}, 200002, 3);
    const DuplicateFinder finder(paths, 65536);

    Cancellation before;
    before.cancel();
    EXPECT_TRUE(finder.find(std::nullopt, {}, &before).empty());

    // Cancelled once the comparison has begun: files not yet started are not
    // read, and what was found so far is dropped.
    Cancellation during;
    const auto groups = finder.find(
        std::nullopt,
        [&](const DuplicateStage& stage) {
            if (std::holds_alternative<DuplicateComparing>(stage)) during.cancel();
        },
        &during);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(finder.find(std::nullopt, {}).size(), 3u);
}

// A whole read that the watchdog gives up on may report after the search
// returned: what it reports through is its own, and the search has moved on.
TEST_F(Finder, AReadGivenUpOnOutlivesTheSearchSafely) {
    copies({"slow", "fast"}, 2 * 1048576, 1);
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool blocked = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Gate> watch = gate;
    const std::string slow = home("slow");
    {
        const auto groups = DuplicateFinder(paths, 65536).find(std::nullopt, [gate, slow](const DuplicateStage& stage) {
            auto* report = std::get_if<DuplicateComparing>(&stage);
            if (!report || report->file != slow) return;
            std::unique_lock hold(gate->lock);
            if (gate->blocked) return;
            gate->blocked = true;
            gate->changed.wait(hold, [&] { return gate->open; });
        });
        EXPECT_TRUE(groups.empty());
    }
    const auto stuck = Patience::stuck();
    EXPECT_EQ(stuck, std::vector<std::string>{slow});
    EXPECT_TRUE(std::filesystem::exists(paths.scanLog()));
    {
        std::lock_guard hold(gate->lock);
        EXPECT_TRUE(gate->blocked);
        gate->open = true;
    }
    gate->changed.notify_all();
    gate.reset();
    // The late read lets go of the callback when it ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired());
    Patience::startOver();
}

} // namespace
} // namespace brightnook::test
