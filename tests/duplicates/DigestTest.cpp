#include "DuplicateFixture.h"

#include "core/foundation/Patience.h"
#include "core/platform/TreeRemoval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brightnook::test {
namespace {

struct Reads {
    std::optional<DuplicateFinder::Digest> digest;
    std::vector<std::int64_t> pieces;
};

Reads digestOf(const std::string& path, std::int64_t size, bool whole) {
    auto pieces = std::make_shared<std::vector<std::int64_t>>();
    auto result = Patience::run(path, Patience::limit, [=](Patience& patience) {
        return DuplicateFinder::digest(path, size, whole, patience,
                                       [pieces](std::int64_t bytes) { pieces->push_back(bytes); });
    });
    EXPECT_TRUE(result.has_value());
    return {result.value_or(std::nullopt), *pieces};
}

std::string text(const std::optional<DuplicateFinder::Digest>& digest) { return digest ? digest->text : "none"; }

// The advice this process gives the kernel about the pages of one file,
// recorded on its way to the C library: what the engine asks to drop can be
// checked whatever the kernel then keeps, which on a machine short of memory
// is less than it was asked to.
struct AdvisedRange {
    std::int64_t offset;
    std::int64_t length;
    int advice;
};

struct AdviceLog {
    std::mutex mutex;
    std::optional<std::pair<dev_t, ino_t>> file; // recorded while set
    std::vector<AdvisedRange> ranges;
};

AdviceLog& adviceLog() {
    static AdviceLog log;
    return log;
}

// The ranges advised for the file of `status` while `work` runs.
std::vector<AdvisedRange> adviceWhile(const struct stat& status, const std::function<void()>& work) {
    AdviceLog& log = adviceLog();
    {
        const std::lock_guard<std::mutex> lock(log.mutex);
        log.file = std::pair(status.st_dev, status.st_ino);
        log.ranges.clear();
    }
    struct StopGuard {
        AdviceLog& log;
        ~StopGuard() {
            const std::lock_guard<std::mutex> lock(log.mutex);
            log.file.reset();
        }
    } stop{log};
    work();
    const std::lock_guard<std::mutex> lock(log.mutex);
    return log.ranges;
}

class Digests : public DuplicateTree {};

TEST_F(Digests, WholeDigestIsTheSha256OfTheBytesAndNamesTheFileRead) {
    const auto empty = writeBytes(home("empty"), "");
    const auto abc = writeBytes(home("abc"), "abc");
    EXPECT_EQ(text(digestOf(empty, 0, true).digest),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto read = digestOf(abc, 3, false);
    EXPECT_EQ(text(read.digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    struct stat status {};
    ASSERT_EQ(::stat(abc.c_str(), &status), 0);
    EXPECT_EQ(read.digest->inode, status.st_ino);
    EXPECT_EQ(read.digest->device, status.st_dev);
    // The stamp is what fstat said of the file read, to the nanosecond.
    const FileStamp stamp = read.digest->stamp;
    EXPECT_EQ(stamp.inode, status.st_ino);
    EXPECT_EQ(stamp.size, 3);
    EXPECT_EQ(stamp.modifiedSeconds, status.st_mtim.tv_sec);
    EXPECT_EQ(stamp.modifiedNanoseconds, status.st_mtim.tv_nsec);
    EXPECT_EQ(stamp.changedSeconds, status.st_ctim.tv_sec);
    EXPECT_EQ(stamp.changedNanoseconds, status.st_ctim.tv_nsec);
    EXPECT_EQ(stamp.links, 1u);
}

TEST_F(Digests, AFileThatChangesWhileItIsReadGivesNoDigest) {
    struct Watch final : DuplicateFinder::Watch {
        void beat() override {}
        bool isAbandoned() const override { return false; }
    } watch;
    for (bool whole : {false, true}) {
        const auto path = writeBytes(home("moving"), patternBytes(3 * 1048576, 7));
        setModified(path, 1000000);
        int pieces = 0;
        // After the first piece: other bytes in place and a new modification time.
        const auto digest = DuplicateFinder::digest(path, 3 * 1048576, whole, watch, [&](std::int64_t) {
            if (++pieces != 1) return;
            flipByte(path, 2 * 1048576);
            setModified(path, 2000000);
        });
        EXPECT_EQ(pieces, whole ? 3 : 2);
        EXPECT_FALSE(digest) << whole;
    }
}

TEST_F(Digests, TheWholePassLeavesCachedPagesCachedAndDropsWhatItReadIn) {
    const std::int64_t size = 4 * 1048576;
    const auto path = writeBytes(home("half-cached"), patternBytes(size, 8));
    const long page = ::sysconf(_SC_PAGESIZE);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct CloseGuard {
        int fd;
        ~CloseGuard() { ::close(fd); }
    } closeGuard{fd};
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    struct UnmapGuard {
        void* map;
        std::int64_t size;
        ~UnmapGuard() { ::munmap(map, size); }
    } unmapGuard{map, size};
    // Cached pages of [from, to).
    const auto cached = [&](std::int64_t from, std::int64_t to) {
        std::vector<unsigned char> pages(static_cast<std::size_t>(size / page));
        EXPECT_EQ(::mincore(map, size, pages.data()), 0);
        std::int64_t count = 0;
        for (std::int64_t i = from / page; i < to / page; ++i) count += pages[static_cast<std::size_t>(i)] & 1;
        return count;
    };
    if (cached(0, size) != 0) GTEST_SKIP() << "this file system keeps the pages cached";
    // The first half cached, without read-ahead into the second, and held
    // there: a busy machine short of memory would otherwise take some of it
    // back before or while the digest runs, and the pass would rightly drop
    // those pages as its own. Locked (which reads in each page alone), or
    // failing that read in and mapped, they stay. The lock is asked of the
    // kernel itself: the address sanitizer makes mlock do nothing.
    ASSERT_EQ(::madvise(map, size, MADV_RANDOM), 0);
    const bool locked = ::syscall(SYS_mlock, map, static_cast<std::size_t>(size / 2)) == 0;
    if (!locked)
        for (std::int64_t offset = 0; offset < size / 2; offset += page)
            static_cast<void>(*static_cast<volatile const char*>(static_cast<char*>(map) + offset));
    struct UnlockGuard {
        bool locked;
        void* map;
        std::int64_t size;
        ~UnlockGuard() {
            if (locked) ::syscall(SYS_munlock, map, static_cast<std::size_t>(size));
        }
    } unlockGuard{locked, map, size / 2};
    ASSERT_EQ(cached(0, size / 2), size / 2 / page);
    ASSERT_EQ(cached(size / 2, size), 0);

    const std::vector<AdvisedRange> advised =
        adviceWhile(status, [&] { EXPECT_TRUE(digestOf(path, size, true).digest); });
    // What the pass asked to drop: the second half, every page of it, and
    // nothing of the first.
    std::vector<bool> dropped(static_cast<std::size_t>(size / page), false);
    for (const AdvisedRange& range : advised) {
        if (range.advice != POSIX_FADV_DONTNEED) continue;
        ASSERT_GT(range.length, 0) << "the whole file from " << range.offset;
        for (std::int64_t at = range.offset; at < range.offset + range.length && at < size; at += page)
            dropped[static_cast<std::size_t>(at / page)] = true;
    }
    for (std::int64_t i = 0; i < size / page; ++i)
        EXPECT_EQ(dropped[static_cast<std::size_t>(i)], i >= size / 2 / page) << "page " << i;
    // What it read in is gone again.
    EXPECT_EQ(cached(size / 2, size), 0);
}

TEST_F(Digests, PartialDigestReadsHeadAndTailOnlyAboveTheThreshold) {
    // 131,072 bytes: read whole, in two pieces of 64 KiB.
    const std::string exact = patternBytes(131072, 1);
    const auto atThreshold = writeBytes(home("exact"), exact);
    const auto partial = digestOf(atThreshold, 131072, false);
    EXPECT_EQ(partial.pieces, (std::vector<std::int64_t>{65536, 65536}));
    EXPECT_EQ(text(partial.digest), text(digestOf(atThreshold, 131072, true).digest));
    flipByte(atThreshold, 65536);
    EXPECT_NE(text(digestOf(atThreshold, 131072, false).digest), text(partial.digest));

    // 131,073 bytes: bytes 0..65,535 and 65,537..131,072; byte 65,536 is skipped.
    const std::string above = patternBytes(131073, 2);
    const auto overThreshold = writeBytes(home("above"), above);
    const auto spliced = writeBytes(home("spliced"), above.substr(0, 65536) + above.substr(65537));
    const auto headAndTail = digestOf(overThreshold, 131073, false);
    EXPECT_EQ(headAndTail.pieces, (std::vector<std::int64_t>{65536, 65536}));
    EXPECT_EQ(text(headAndTail.digest), text(digestOf(spliced, 131072, true).digest));
    flipByte(overThreshold, 65536);
    EXPECT_EQ(text(digestOf(overThreshold, 131073, false).digest), text(headAndTail.digest));
    for (std::int64_t offset : {0, 65535, 65537, 131072}) {
        writeBytes(overThreshold, above);
        flipByte(overThreshold, offset);
        EXPECT_NE(text(digestOf(overThreshold, 131073, false).digest), text(headAndTail.digest)) << offset;
    }
}

TEST_F(Digests, WholeModeReadsInPiecesOfOneMebibyte) {
    const auto path = writeBytes(home("big"), patternBytes(2 * 1048576 + 5, 3));
    EXPECT_EQ(digestOf(path, 2 * 1048576 + 5, true).pieces, (std::vector<std::int64_t>{1048576, 1048576, 5}));
}

TEST_F(Digests, FilesThatAreNotAsTheWalkSawThemGiveNoDigestOrOnlyTheirFirstBytes) {
    const std::string bytes = patternBytes(200000, 4);
    const auto real = writeBytes(home("real"), bytes);
    ASSERT_EQ(::symlink(real.c_str(), home("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(home("fifo").c_str(), 0600), 0);
    makeFolders(home("folder"));
    const auto shrank = writeBytes(home("shrank"), bytes.substr(0, 150000));
    const auto grew = writeBytes(home("grew"), bytes + "more");

    for (bool whole : {false, true}) {
        for (const char* name : {"link", "fifo", "folder", "missing"})
            EXPECT_FALSE(digestOf(home(name), 200000, whole).digest) << name;
        EXPECT_EQ(text(digestOf(grew, 200000, whole).digest), text(digestOf(real, 200000, whole).digest));
    }
    // The tail lies beyond the end: no partial digest. The whole read ends early.
    EXPECT_FALSE(digestOf(shrank, 200000, false).digest);
    EXPECT_FALSE(digestOf(shrank, 200000, true).digest);
}

TEST_F(Digests, ManyFilesAreHashedTogetherAndOnlyTheReadableOnesAnswer) {
    EXPECT_TRUE(DuplicateFinder::digests({}, true, 10).empty());

    const auto made = copies({"a", "b", "c", "d", "e"}, 300000, 5);
    std::vector<std::string> paths = made;
    paths.push_back(home("missing"));
    ASSERT_EQ(::mkfifo(home("fifo").c_str(), 0600), 0);
    paths.push_back(home("fifo"));

    auto total = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto found = DuplicateFinder::digests(paths, true, 300000,
                                                [total](const std::string&, std::int64_t bytes) { *total += bytes; });
    ASSERT_EQ(found.size(), made.size());
    for (const auto& path : made) EXPECT_EQ(found.at(path).text, found.at(made.front()).text);
    EXPECT_EQ(total->load(), 5 * 300000);
}

TEST_F(Digests, PrivateSizeCountsTheFileOwnBlocksAndNeverFollowsALink) {
    const auto path = writeBytes(home("file"), patternBytes(100000, 6));
    ASSERT_EQ(::symlink(path.c_str(), home("link").c_str()), 0);
    ::sync();
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    const auto size = DuplicateFinder::privateSize(path);
    // Where extents can be listed (not every file system can) and none is
    // shared, the private size is the allocated size.
    if (size) {
        EXPECT_EQ(*size, status.st_blocks * 512);
    }
    EXPECT_FALSE(DuplicateFinder::privateSize(home("link")));
    EXPECT_FALSE(DuplicateFinder::privateSize(home("missing")));
}

TEST_F(Digests, FilesDeeperThanPathMaxAreReadLikeAnyOther) {
    struct Guard {
        std::string home;
        ~Guard() { platform::removeTree(home); }
    } guard{paths.home};
    const std::string bytes = patternBytes(200000, 7);
    const auto near = writeBytes(home("near"), bytes);
    const auto far = writeDeep(home("far"), 20, 243, 'f', "file", bytes);
    const auto empty = writeDeep(home("far"), 20, 243, 'f', "empty", "");
    const std::string folder = far.substr(0, far.size() - 5);
    ASSERT_GT(folder.size(), std::size_t(PATH_MAX));
    for (bool whole : {false, true}) {
        const auto read = digestOf(far, 200000, whole);
        ASSERT_TRUE(read.digest) << whole;
        EXPECT_EQ(read.digest->text, text(digestOf(near, 200000, whole).digest));
        EXPECT_NE(read.digest->inode, 0u);
        EXPECT_EQ(read.digest->stamp.size, 200000);
    }
    EXPECT_EQ(text(digestOf(empty, 0, true).digest),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto size = DuplicateFinder::privateSize(far);
    const auto nearSize = DuplicateFinder::privateSize(near);
    EXPECT_EQ(size.has_value(), nearSize.has_value());
    if (size) {
        EXPECT_GT(*size, 0);
    }
}

} // namespace
} // namespace brightnook::test

// Every call of this program to posix_fadvise passes here (the engines are
// linked in statically) and goes on to the C library's; a call about the
// file being watched is noted first.
extern "C" int posix_fadvise(int fd, off_t offset, off_t length, int advice) noexcept {
    using Advise = int (*)(int, off_t, off_t, int);
    static const auto next = reinterpret_cast<Advise>(::dlsym(RTLD_NEXT, "posix_fadvise"));
    brightnook::test::AdviceLog& log = brightnook::test::adviceLog();
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
        const std::lock_guard<std::mutex> lock(log.mutex);
        if (log.file && *log.file == std::pair(status.st_dev, status.st_ino))
            log.ranges.push_back({offset, length, advice});
    }
    return next ? next(fd, offset, length, advice) : ENOSYS;
}
