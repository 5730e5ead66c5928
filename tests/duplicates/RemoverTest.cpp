/*
 * Runs DuplicateRemover against real copies in the fixture's sandboxed home. A test builds copies,
 * lets the real search group them, then changes files on disk. It then asks the remover to move
 * chosen copies to the Trash and checks the records, the failure reasons and which files stayed.
 * Some tests go further: a forked process renames folders during the removal, killedAtCall cuts a
 * removal at a chosen system call, or a private read-only bind mount makes the volume read-only.
 */
#include "DuplicateFixture.h"

#include "core/duplicates/DuplicateRemover.h"
#include "core/platform/Descriptor.h"
#include "core/platform/Trash.h"
#include "core/platform/TreeRemoval.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/Polling.h"
#include "tests/support/PowerCut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace brightnook::test {
namespace {

// Returns once the clock that stamps files reads later than `time`, so that
// a change made now gets a later change time.
void waitForTheClockToPass(const struct timespec& time) {
    // The wait is bounded by a steady-clock deadline of 30 seconds, so a stalled realtime clock
    // fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Seconds are compared first, then nanoseconds. An equal reading keeps looping, because
        // only a strictly later time is wanted.
        if (now.tv_sec > time.tv_sec || (now.tv_sec == time.tv_sec && now.tv_nsec > time.tv_nsec)) return;
        // An ASSERT in a void function returns from this helper on failure. The caller goes on,
        // with the failure already recorded.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Fixture helpers that turn a fresh set of identical copies into the group the search reports, and
// run the remover on it with a given Trash layout.
class Removal : public DuplicateTree {
protected:
    // One group of `count` copies as the search would hand it over;
    // `prepare` runs on the first copy before the search.
    DuplicateGroup group(int count, const std::function<void(const std::string&)>& prepare = {}) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back("copy-" + std::to_string(i));
        // Every copy gets the same 100000 bytes of pattern 1. Tests later compare against
        // patternBytes(100000, 1) to show a copy was left untouched.
        copies(names, 100000, 1);
        // `prepare` runs before the search, so the search stamps the file as `prepare` left it.
        if (prepare) prepare(home("copy-0"));
        const auto groups = find(65536);
        EXPECT_EQ(groups.size(), 1u);
        // If the search does not yield exactly one group, the test is already marked failed, and
        // an empty group is returned so the caller can still run.
        return groups.empty() ? DuplicateGroup{} : groups.front();
    }
    // Looks a copy up by its last path component. It throws when the group has no such copy, which
    // fails the calling test.
    const DuplicateFile& file(const DuplicateGroup& group, const std::string& name) {
        for (const auto& file : group.files)
            if (file.name() == name) return file;
        throw std::runtime_error("no copy " + name);
    }
    RemovalReport remove(const std::vector<DuplicateRemover::Choice>& choices,
                         std::vector<RemovalRecord>* heard = nullptr) {
        // Each record the remover reports through its callback is appended to `heard` when a
        // vector is given. Tests compare `heard` with the report to show the callback saw every
        // record, in order.
        return DuplicateRemover(paths).remove(choices, [heard](const RemovalRecord& record) {
            if (heard) heard->push_back(record);
        });
    }
    static std::vector<std::string> reasons(const RemovalReport& report) {
        std::vector<std::string> found;
        // Reasons are kept in report order, so a test can compare them with a vector built in the
        // order of its choices.
        for (const auto& failure : report.failures) found.push_back(failure.reason);
        return found;
    }
};

TEST_F(Removal, MovesChosenCopiesWhileAnotherStaysAsItWas) {
    const auto found = group(3);
    std::vector<RemovalRecord> heard;
    // One choice: the group, with copy-1 and copy-2 picked for removal. copy-0 is not picked and
    // stays untouched.
    const auto report = remove({{found, {file(found, "copy-1"), file(found, "copy-2")}}}, &heard);
    EXPECT_TRUE(report.failures.empty());
    ASSERT_EQ(report.records.size(), 2u);
    EXPECT_EQ(heard, report.records);
    for (const auto& record : report.records) {
        EXPECT_FALSE(exists(record.original));
        EXPECT_TRUE(isInside(record.trashed, *paths.trashOverride));
        EXPECT_EQ(readFile(record.trashed), patternBytes(100000, 1));
        // A record's size is the reclaimable bytes the search gave that copy, and freedBytes sums
        // those sizes.
        EXPECT_EQ(record.size, file(found, lastComponent(record.original)).reclaimable);
        EXPECT_FALSE(record.carrier);
    }
    EXPECT_EQ(report.freedBytes(), file(found, "copy-1").reclaimable + file(found, "copy-2").reclaimable);
    EXPECT_TRUE(exists(home("copy-0")));
    // An empty list of choices moves nothing.
    EXPECT_TRUE(remove({}).records.empty());
}

TEST_F(Removal, NoChosenCopyMovesWhenNoOtherIsLeftAsItWas) {
    const std::string noOther = DuplicateRemover::noOtherCopyLeft;
    {
        const auto found = group(2);
        // All copies are chosen, so neither may go: each gets the no-other-copy reason and both
        // stay on disk.
        const auto report = remove({{found, found.files}});
        EXPECT_EQ(reasons(report), (std::vector<std::string>{noOther, noOther}));
        EXPECT_TRUE(exists(home("copy-0")) && exists(home("copy-1")));
    }
    // The home is cleared so that group() can write fresh copies under the same names.
    std::filesystem::remove_all(paths.home);
    {
        const auto found = group(3);
        ::unlink(home("copy-2").c_str());
        std::vector<RemovalRecord> heard;
        const auto report = remove({{found, {file(found, "copy-0"), file(found, "copy-1")}}}, &heard);
        EXPECT_EQ(reasons(report), (std::vector<std::string>{noOther, noOther}));
        EXPECT_TRUE(report.records.empty() && heard.empty());
    }
}

// The chosen copy was replaced by a hard link to the kept one (which moves
// the kept one's change time too): the chosen copy is what changed, and the
// failure says so rather than blaming the kept copy.
TEST_F(Removal, AChosenCopyReplacedByALinkToTheKeptOneIsWhatChanged) {
    const auto found = group(2);
    const DuplicateFile& chosen = file(found, "copy-1");
    struct stat before {};
    ASSERT_EQ(::lstat(home("copy-0").c_str(), &before), 0);
    // The clock must move past the kept copy's change time. Only then does the link made below
    // give that copy a change time the search did not see.
    waitForTheClockToPass(before.st_ctim);
    ASSERT_EQ(::unlink(chosen.url.c_str()), 0);
    ASSERT_EQ(::link(home("copy-0").c_str(), chosen.url.c_str()), 0);
    // The kept copy's change time also moved. Even so, the remover must blame the chosen copy,
    // whose inode now differs.
    const auto report = remove({{found, {chosen}}});
    EXPECT_TRUE(report.records.empty());
    EXPECT_EQ(reasons(report), (std::vector<std::string>{DuplicateRemover::changedAfterSearch}));
    EXPECT_TRUE(exists(home("copy-0")) && exists(chosen.url));
}

// In each case copy-0, the only copy not chosen, is altered after the search while keeping the
// same path. Copy-1 may then not move, because copy-0 no longer counts as an intact other copy.
TEST_F(Removal, OtherCopiesCountOnlyWhileTheyAreTheFilesTheSearchSaw) {
    const std::string noOther = DuplicateRemover::noOtherCopyLeft;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        std::function<void(const std::string&)> before = {};
    };
    // Other bytes of the same length, written into the file in place.
    const auto rewrite = [](const std::string& path) {
        const std::string bytes = patternBytes(100000, 9);
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    // The first two cases set the modification time before the search, at the epoch or a day
    // before it. The search then stamps those values.
    const Case cases[] = {
        {"modified at 0, rewritten", rewrite, [](const std::string& path) { setModified(path, 0); }},
        {"modified before 1970, rewritten", rewrite, [](const std::string& path) { setModified(path, -86400); }},
        {"rewritten, its modification time put back",
         [&rewrite](const std::string& path) {
             struct stat status {};
             ASSERT_EQ(::stat(path.c_str(), &status), 0);
             // This case puts the modification time back after the rewrite. Waiting past the old
             // change time makes the change time the only clue left.
             waitForTheClockToPass(status.st_ctim);
             rewrite(path);
             // Restores the access and modification times read before the rewrite.
             const struct timespec times[2] = {status.st_atim, status.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"edited", [](const std::string& path) { writeBytes(path, patternBytes(100001, 1)); }},
        {"touched",
         [](const std::string& path) {
             ::truncate(path.c_str(), 100000);
             // The length stays 100000 and only the modification time moves, to 12345 seconds.
             setModified(path, 12345);
         }},
        {"made a link",
         [this](const std::string& path) {
             ::unlink(path.c_str());
             ::symlink(home("copy-1").c_str(), path.c_str());
         }},
        // Same size, same time, same bytes, but another file at that path.
        {"replaced",
         [](const std::string& path) {
             // A new file with the same bytes takes copy-0's place, with its modification time set
             // to the same second. Only its identity on disk differs.
             struct stat status {};
             ::stat(path.c_str(), &status);
             writeBytes(path + ".new", readFile(path));
             setModified(path + ".new", status.st_mtim.tv_sec);
             ::rename((path + ".new").c_str(), path.c_str());
         }},
    };
    for (const auto& test : cases) {
        std::filesystem::remove_all(paths.home);
        // `before` is handed to group() as `prepare`, so it runs before the search.
        const auto found = group(2, test.before);
        // The change is applied after the search, so the group describes copy-0 as it was before.
        test.change(home("copy-0"));
        const auto report = remove({{found, {file(found, "copy-1")}}});
        EXPECT_EQ(reasons(report), std::vector<std::string>{noOther}) << test.what;
        EXPECT_TRUE(exists(home("copy-1"))) << test.what;
    }
}

// Of six copies, copy-0 and copy-5 are not chosen. copy-0 is edited but copy-5 stays intact, so
// chosen copies still have an intact twin. Copies 1 to 3 are changed and must stay with the
// changed reason. copy-4 is unchanged and is the one that moves.
TEST_F(Removal, AChosenCopyThatChangedStaysWhileTheOthersMove) {
    const std::string changed = DuplicateRemover::changedAfterSearch;
    const auto found = group(6);
    // One other copy edited does not matter while another (copy-5) is intact.
    writeBytes(home("copy-0"), patternBytes(100000, 2));
    // Content and modification time both change (search time + 7 s).
    setModified(home("copy-0"), file(found, "copy-0").modified.value_or(0) + 7);
    // Only copy-1's modification time moves, by 1 second.
    setModified(home("copy-1"), file(found, "copy-1").modified.value_or(0) + 1);
    ::unlink(home("copy-2").c_str());
    ::symlink(home("copy-4").c_str(), home("copy-2").c_str());
    // Same size and time, another file.
    {
        const std::string path = home("copy-3");
        struct stat status {};
        ::stat(path.c_str(), &status);
        writeBytes(path + ".new", readFile(path));
        setModified(path + ".new", status.st_mtim.tv_sec);
        ::rename((path + ".new").c_str(), path.c_str());
    }
    // copy-4 is handed over with no modification time, in the group as well as in the choice. The
    // test expects a missing time not to block its move.
    auto noTime = file(found, "copy-4");
    noTime.modified.reset();
    DuplicateGroup withoutTime = found;
    for (auto& copy : withoutTime.files)
        if (copy.name() == "copy-4") copy = noTime;

    const auto report =
        remove({{withoutTime, {file(found, "copy-1"), file(found, "copy-2"), file(found, "copy-3"), noTime}}});
    // Three changed reasons, one each for copy-1, copy-2 and copy-3, in the order they were
    // chosen.
    EXPECT_EQ(reasons(report), (std::vector<std::string>{changed, changed, changed}));
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_EQ(report.records.front().original, home("copy-4"));
    // copy-0 was not chosen and the three changed copies were refused, so all four are still at
    // their paths.
    for (const char* name : {"copy-0", "copy-1", "copy-2", "copy-3"}) EXPECT_TRUE(exists(home(name))) << name;
}

// The kept copy is rewritten in place or cut short right after the first of
// five copies went to the Trash: the other four stay where they are.
TEST_F(Removal, AKeptCopyChangedBetweenMovesKeepsTheRestWhereTheyAre) {
    const std::string noOther = DuplicateRemover::noOtherCopyLeft;
    const struct {
        const char* change;
        std::function<void(const std::string&)> apply;
    } cases[] = {
        {"rewritten in place", [](const std::string& path) { writeBytes(path, patternBytes(100000, 9)); }},
        {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.change);
        std::filesystem::remove_all(paths.home);
        const auto found = group(6);
        // group() passes copy-0 to `prepare`, so copy-0 is the copy each test treats as kept. Here
        // all five other copies are chosen.
        const std::string kept = home("copy-0");
        std::vector<DuplicateFile> chosen;
        for (const auto& copy : found.files)
            if (copy.url != kept) chosen.push_back(copy);
        ASSERT_EQ(chosen.size(), 5u);
        struct stat before {};
        ASSERT_EQ(::lstat(kept.c_str(), &before), 0);
        // Waiting past the kept copy's change time makes the change applied in the callback
        // visible as a new change time.
        waitForTheClockToPass(before.st_ctim);
        int heard = 0;
        const auto report = DuplicateRemover(paths).remove({{found, chosen}}, [&](const RemovalRecord&) {
            // The callback runs after a copy moves. The kept copy is altered only after the first
            // record, while four copies are still waiting.
            if (++heard == 1) entry.apply(kept);
        });
        ASSERT_EQ(report.records.size(), 1u);
        EXPECT_EQ(report.records.front().original, chosen.front().url);
        // After the kept copy changed, none of the four remaining copies counts as having an
        // intact other copy.
        EXPECT_EQ(reasons(report), (std::vector<std::string>(4, noOther)));
        for (std::size_t i = 1; i < chosen.size(); ++i)
            EXPECT_EQ(readFile(chosen[i].url), patternBytes(100000, 1)) << chosen[i].url;
    }
}

// A copy as the search hands it over, stamped from the file as it is now.
DuplicateFile stamped(const std::string& path) {
    // Uses lstat, so a symlink is stamped as itself, not as its target.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat " + path);
    DuplicateFile file;
    file.url = path;
    file.size = status.st_size;
    // The whole size is counted as reclaimable.
    file.reclaimable = status.st_size;
    file.modified = status.st_mtim.tv_sec;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    // The stamp holds device, inode, size, modification seconds and nanoseconds, change seconds
    // and nanoseconds, and link count, in that order.
    file.stamp = FileStamp{static_cast<std::uint64_t>(status.st_dev),
                           static_cast<std::uint64_t>(status.st_ino),
                           status.st_size,
                           status.st_mtim.tv_sec,
                           status.st_mtim.tv_nsec,
                           status.st_ctim.tv_sec,
                           status.st_ctim.tv_nsec,
                           static_cast<std::uint64_t>(status.st_nlink)};
    return file;
}

TEST_F(Removal, AFolderSwappedForALinkWhileCopiesMoveNeverSendsTheKeptCopyAway) {
    // A process of the user's exchanges the chosen copy's folder with a link
    // to the kept copy's folder, over and over, while the chosen copy is
    // moved round after round (and put back). The copy that moves is always
    // the one checked; the kept copy never leaves.
    const std::string bytes = patternBytes(100000, 1);
    // Two identical files in separate folders. Downloads/L is a symlink to the kept copy's folder,
    // which the racer swaps with Downloads/d.
    const std::string kept = writeBytes(home("Documents/keep/photo.jpg"), bytes);
    const std::string chosenPath = writeBytes(home("Downloads/d/photo.jpg"), bytes);
    ASSERT_EQ(::symlink(home("Documents/keep").c_str(), home("Downloads/L").c_str()), 0);
    // O_PATH descriptors still reach the real Downloads and d folders however the names are
    // swapped.
    const platform::Descriptor downloads(::open(home("Downloads").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::Descriptor chosenFolder(::open(home("Downloads/d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(downloads && chosenFolder);
    struct stat keptStatus {};
    ASSERT_EQ(::lstat(kept.c_str(), &keptStatus), 0);

    // The racer counts its exchanges where the test can see them.
    auto* exchanges = static_cast<std::atomic<long>*>(
        ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(exchanges, MAP_FAILED);
    new (exchanges) std::atomic<long>(0);
    const pid_t racer = ::fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (long i = 0; i < 100'000'000; ++i) {
            // Each call atomically swaps the names "d" and "L" in Downloads, so
            // Downloads/d/photo.jpg alternately names the chosen copy and the kept copy. A failed
            // swap ends the child.
            if (::syscall(SYS_renameat2, downloads.get(), "d", downloads.get(), "L", RENAME_EXCHANGE) != 0) ::_exit(1);
            exchanges->fetch_add(1);
        }
        ::_exit(0);
    }
    // The destructor kills and reaps the racer and unmaps the counter on every way out of the
    // test, including a failed ASSERT.
    struct Stop {
        pid_t racer;
        void* shared;
        ~Stop() {
            ::kill(racer, SIGKILL);
            ::waitpid(racer, nullptr, 0);
            ::munmap(shared, sizeof(std::atomic<long>));
        }
    } stop{racer, exchanges};
    // Removals start only once more than 100 swaps have happened, so the race is already running.
    ASSERT_TRUE(waitUntil([&] { return exchanges->load() > 100; })) << "the racer never ran";

    const std::string homeTrash = dir / "Trash";
    int moved = 0;
    for (const bool inOverride : {true, false}) {
        SCOPED_TRACE(inOverride ? "Trash override" : "home trash");
        SystemPaths where = paths;
        if (!inOverride) where.trashOverride.reset();
        // The third environment value is the home Trash. It is used in the pass where the Trash
        // override is reset.
        const DuplicateRemover remover(where, RemoverEnvironment{{}, {}, homeTrash});
        for (int round = 0; round < 1000; ++round) {
            const DuplicateFile keptCopy = stamped(kept);
            // The path may currently lead to the kept copy, so the identity fields are re-read
            // below through the real folder's descriptor.
            DuplicateFile chosen = stamped(chosenPath);
            // Stamped through the real folder, whichever way the names stand.
            struct stat status {};
            ASSERT_EQ(::fstatat(chosenFolder.get(), "photo.jpg", &status, AT_SYMLINK_NOFOLLOW), 0);
            chosen.device = status.st_dev;
            chosen.inode = status.st_ino;
            chosen.stamp->device = status.st_dev;
            chosen.stamp->inode = status.st_ino;
            chosen.stamp->changedSeconds = status.st_ctim.tv_sec;
            chosen.stamp->changedNanoseconds = status.st_ctim.tv_nsec;
            chosen.stamp->modifiedSeconds = status.st_mtim.tv_sec;
            chosen.stamp->modifiedNanoseconds = status.st_mtim.tv_nsec;
            chosen.stamp->links = status.st_nlink;
            const auto report =
                DuplicateRemover(remover).remove({{DuplicateGroup{"id", {keptCopy, chosen}}, {chosen}}});

            struct stat keptNow {};
            ASSERT_EQ(::lstat(kept.c_str(), &keptNow), 0) << "the kept copy left, round " << round;
            // The kept copy must still exist at its own path with the inode it had before any
            // round.
            ASSERT_EQ(keptNow.st_ino, keptStatus.st_ino) << "round " << round;
            if (report.records.empty()) {
                ASSERT_EQ(report.failures.size(), 1u);
                // A refused round must report the changed reason and leave the chosen copy in its
                // folder.
                EXPECT_EQ(report.failures.front().reason, DuplicateRemover::changedAfterSearch);
                // The chosen copy stayed in its folder.
                ASSERT_EQ(::fstatat(chosenFolder.get(), "photo.jpg", &status, AT_SYMLINK_NOFOLLOW), 0);
                continue;
            }
            ++moved;
            const RemovalRecord& record = report.records.front();
            struct stat inTrash {};
            ASSERT_EQ(::lstat(record.trashed.c_str(), &inTrash), 0);
            // Whatever reached the Trash is the inode that was stamped through the real folder,
            // never the kept file.
            ASSERT_EQ(inTrash.st_ino, chosen.inode);
            if (!inOverride) {
                ASSERT_TRUE(record.identity);
                // In the home Trash, the recorded origin is the path as chosen, whatever the
                // folder names pointed to at that moment.
                EXPECT_EQ(record.identity->origin, chosenPath);
                const auto info = platform::Trash::infoFileFor(record.trashed);
                ASSERT_TRUE(info && exists(*info));
                ::unlink(info->c_str());
            }
            // Back for the next round, into the real folder.
            ASSERT_EQ(::renameat(AT_FDCWD, record.trashed.c_str(), chosenFolder.get(), "photo.jpg"), 0);
        }
    }
    EXPECT_GT(moved, 0);
    // At least one move, plus more than 1000 swaps over the run, shows the removals really ran
    // while the racer was active.
    EXPECT_GT(exchanges->load(), 1000);
}

TEST_F(Removal, ACopyDeeperThanPathMaxMovesLikeAnyOther) {
    struct Guard {
        std::string home;
        // platform::removeTree clears the home on every way out of the test, including a failed
        // ASSERT.
        ~Guard() { platform::removeTree(home); }
    } guard{paths.home};
    const std::string bytes = patternBytes(100000, 5);
    writeBytes(home("keep/photo.jpg"), bytes);
    for (const bool inOverride : {true, false}) {
        SCOPED_TRACE(inOverride ? "Trash override" : "home trash");
        // writeDeep builds a copy whose full path is longer than PATH_MAX, under a separate tree
        // for each pass.
        const std::string deep = writeDeep(home("far"), 20, 243, inOverride ? 'o' : 'h', "photo.jpg", bytes);
        const auto groups = find(65536);
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups.front().files.size(), 2u);
        // Each pass ends with only the deep copy gone, so the search sees keep/photo.jpg and the
        // current deep copy. The ASSERT checks that the deep copy comes last.
        const DuplicateFile& far = groups.front().files.back();
        ASSERT_EQ(far.url, deep);
        // isIntact accepts both copies before the move and rejects the deep one after it.
        EXPECT_TRUE(DuplicateRemover::isIntact(far));
        EXPECT_TRUE(DuplicateRemover::isIntact(groups.front().files.front()));

        SystemPaths where = paths;
        if (!inOverride) where.trashOverride.reset();
        const auto report =
            DuplicateRemover(where, RemoverEnvironment{{}, {}, dir / "Trash"}).remove({{groups.front(), {far}}});
        // The first failure reason is printed when one appears.
        EXPECT_TRUE(report.failures.empty()) << (report.failures.empty() ? "" : report.failures.front().reason);
        ASSERT_EQ(report.records.size(), 1u);
        EXPECT_EQ(readFile(report.records.front().trashed), bytes);
        EXPECT_FALSE(DuplicateRemover::isIntact(far));
        if (!inOverride) {
            ASSERT_TRUE(report.records.front().identity);
            EXPECT_EQ(report.records.front().identity->origin, deep);
            // The origin the Trash gives for the moved file is the deep path.
            EXPECT_EQ(platform::Trash::originOf(report.records.front().trashed), deep);
        }
        EXPECT_EQ(readFile(home("keep/photo.jpg")), bytes);
    }
}

TEST_F(Removal, ACopyDeeperThanPathMaxCutOffOnItsWayLeavesNoInfoFileOnceTheNextRemovalRuns) {
    struct Guard {
        std::string home;
        ~Guard() { platform::removeTree(home); }
    } guard{paths.home};
    const std::string bytes = patternBytes(100000, 6);
    writeBytes(home("keep/photo.jpg"), bytes);
    const std::string deep = writeDeep(home("far"), 20, 243, 'c', "photo.jpg", bytes);
    const auto groups = find(65536);
    ASSERT_EQ(groups.size(), 1u);
    const DuplicateFile& far = groups.front().files.back();
    ASSERT_EQ(far.url, deep);
    SystemPaths where = paths;
    where.trashOverride.reset();
    const std::string trash = dir / "Trash";
    const DuplicateRemover remover(where, RemoverEnvironment{{}, {}, trash});
    // Cut after its info file is written, before it moves: its note tells the next removal.
    ASSERT_TRUE(killedAtCall({SYS_renameat2}, [&] { remover.remove({{groups.front(), {far}}}); }));
    ASSERT_TRUE(exists(trash + "/info/photo.jpg.trashinfo"));
    // A removal with no choices is enough to drop the stale info file left by the cut.
    EXPECT_TRUE(remover.remove({}).records.empty());
    EXPECT_FALSE(exists(trash + "/info/photo.jpg.trashinfo"));
    // The cut-off copy never left its place.
    EXPECT_TRUE(DuplicateRemover::isIntact(far));
}

TEST_F(Removal, ACopyCutOffOnItsWayToTheTrashLeavesNoInfoFileOnceTheNextRemovalRuns) {
    // A power cut after a copy's info file is written and before the copy
    // moves: the next removal drops that info file first.
    const auto found = group(3);
    SystemPaths where = paths;
    where.trashOverride.reset();
    const std::string trash = dir / "Trash";
    const DuplicateRemover remover(where, RemoverEnvironment{{}, {}, trash});
    // The cut comes at renameat2, leaving copy-1's info file in the Trash while copy-1 stays at
    // home.
    ASSERT_TRUE(killedAtCall({SYS_renameat2}, [&] { remover.remove({{found, {file(found, "copy-1")}}}); }));
    ASSERT_TRUE(std::filesystem::exists(trash + "/info/copy-1.trashinfo"));
    ASSERT_TRUE(std::filesystem::exists(home("copy-1")));

    // This removal moves copy-2 and, per the test's comment above, first drops copy-1's stale info
    // file.
    const auto report = remover.remove({{found, {file(found, "copy-2")}}});
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(trash + "/info/copy-1.trashinfo"));
    EXPECT_TRUE(std::filesystem::exists(trash + "/info/copy-2.trashinfo"));
    // copy-1 is still in the home after the stale entry is cleared.
    EXPECT_TRUE(std::filesystem::exists(home("copy-1")));
}

TEST_F(Removal, ACopyCutOffBetweenMakingItsInfoFileAndWritingItLeavesNoEmptyInfoFile) {
    const auto found = group(3);
    SystemPaths where = paths;
    where.trashOverride.reset();
    const std::string trash = dir / "Trash";
    const DuplicateRemover remover(where, RemoverEnvironment{{}, {}, trash});
    const auto origin = platform::resolvedPath(home("copy-1"));
    ASSERT_TRUE(origin);
    // The info file's one write is told from the note's by its length.
    const std::size_t infoLength = platform::Trash::infoText({trash, std::nullopt, true}, *origin).size();
    // The cut comes at the write whose third argument (the byte count) equals that length, so the
    // info file exists but holds nothing.
    ASSERT_TRUE(killedAtCallWith(SYS_write, 2, infoLength, [&] {
        remover.remove({{found, {file(found, "copy-1")}}});
    }));
    ASSERT_EQ(readFile(trash + "/info/copy-1.trashinfo"), "");
    ASSERT_TRUE(exists(home("copy-1")));

    // The next removal settles it first: the copy goes under its own name.
    const auto report = remover.remove({{found, {file(found, "copy-1")}}});
    ASSERT_EQ(report.records.size(), 1u);
    // The copy is trashed under its own name, not under a suffixed one such as copy-1.2.
    EXPECT_EQ(report.records.front().trashed, trash + "/files/copy-1");
    // The origin read back from the Trash matches the resolved path taken before the cut.
    EXPECT_EQ(platform::Trash::originOf(trash + "/files/copy-1"), *origin);
    EXPECT_FALSE(exists(trash + "/info/copy-1.2.trashinfo"));
}

TEST_F(Removal, ACopyOnAVolumeThatTurnedReadOnlyIsSaidToBeThere) {
    const auto found = group(2);
    SystemPaths where = paths;
    where.trashOverride.reset();
    const std::string trash = dir / "Trash";
    // Both Trash folders exist before the volume is bound read-only.
    makeFolders(trash + "/files");
    makeFolders(trash + "/info");
    std::string output;
    // The lambda runs with private mounts and reports through its exit status: 100 when the
    // read-only bind fails, 1 for a wrong number of failures, 2 for a wrong reason, 0 for success.
    // Its printed reason ends up in `output`.
    const int status = runInPrivateMounts(
        [&]() -> int {
            const std::string volume = dir.path();
            if (!bindReadOnly(volume)) return 100;
            const auto report =
                DuplicateRemover(where, RemoverEnvironment{{}, {}, trash}).remove({{found, {file(found, "copy-1")}}});
            if (report.failures.size() != 1) return 1;
            std::printf("%s\n", report.failures.front().reason.c_str());
            return report.failures.front().reason == "The volume is read-only." ? 0 : 2;
        },
        &output);
    // The test is skipped when private mounts are not available.
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
    // Outside the private mounts the copy is still at its path.
    EXPECT_TRUE(exists(home("copy-1")));
}

TEST_F(Removal, AFailedMoveIsReportedWithTheEngineWords) {
    const auto found = group(2);
    // The Trash stand-in cannot be made: a file is in its place.
    writeFile(*paths.trashOverride, "");
    const auto report = remove({{found, {file(found, "copy-1")}}});
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_FALSE(report.failures.front().reason.empty());
    // The reason is whatever the move reported. It is non-empty and is not the
    // changed-after-search wording.
    EXPECT_NE(report.failures.front().reason, DuplicateRemover::changedAfterSearch);
    EXPECT_TRUE(exists(home("copy-1")));
}

} // namespace
} // namespace brightnook::test
