// How one file is hashed, how the files of one size are hashed a few at a
// time under the watchdog, and the private size of a file.
#include "core/duplicates/DuplicateFinder.h"

#include "core/duplicates/DigestPool.h"
#include "core/platform/CacheResidency.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileReads.h"
#include "core/platform/PrivateSize.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

namespace {

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

std::string hexText(const unsigned char* bytes, unsigned int count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

FileStamp stampOf(const struct stat& status) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    stamp.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    stamp.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    stamp.links = static_cast<std::uint64_t>(status.st_nlink);
    return stamp;
}

} // namespace

std::optional<DuplicateFinder::Digest> DuplicateFinder::digest(const std::string& path, std::int64_t size, bool whole,
                                                               Patience& patience, const ReadFunction& read) {
    struct PatienceWatch final : Watch {
        Patience& patience;
        explicit PatienceWatch(Patience& p) : patience(p) {}
        void beat() override { patience.beat(); }
        bool isAbandoned() const override { return patience.isAbandoned(); }
    } watch(patience);
    return digest(path, size, whole, watch, read);
}

std::optional<DuplicateFinder::Digest> DuplicateFinder::digest(const std::string& path, std::int64_t size, bool whole,
                                                               Watch& watch, const ReadFunction& read) {
    DigestContext hash;
    if (!hash.context || EVP_DigestInit_ex(hash.context, EVP_sha256(), nullptr) != 1) return std::nullopt;
    const auto finish = [&hash](const FileStamp& stamp) -> std::optional<Digest> {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(hash.context, value, &length) != 1) return std::nullopt;
        return Digest{hexText(value, length), stamp.device, stamp.inode, stamp};
    };

    // Paths of any length: one past PATH_MAX is opened relative to the
    // folders on its way, as the walk that found it reached it.
    // Nothing to read: the file is looked at, never opened for reading.
    if (size <= 0) {
        const platform::Descriptor entry(platform::openAnyLength(path, O_PATH | O_NOFOLLOW));
        struct stat status {};
        if (!entry || ::fstat(entry.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return finish(stampOf(status));
    }

    // Non-blocking, so that a FIFO or device put in the file's place cannot
    // hang the thread; and only a regular file is read.
    const platform::Descriptor file(platform::openAnyLength(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat before {};
    if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    const FileStamp stamp = stampOf(before);

    // The whole pass drops from the cache what it read in itself, so a search
    // does not push other data out of it; pages that were cached before stay.
    std::optional<platform::CacheResidency> cached;
    if (whole) cached.emplace(file.get(), size);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::int64_t bufferSize = whole ? wholeChunk : partialBlock;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges; // [start, end)
    if (whole || size <= partialThreshold) {
        ranges.emplace_back(0, size);
    } else {
        ranges.emplace_back(0, partialBlock);
        ranges.emplace_back(size - partialBlock, size);
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);

    for (const auto& [start, end] : ranges) {
        std::int64_t offset = start;
        while (offset < end) {
            if (watch.isAbandoned()) return std::nullopt;
            const auto wanted = static_cast<std::size_t>(std::min(end - offset, bufferSize));
            ssize_t got;
            do {
                got = ::pread(file.get(), buffer.get(), wanted, static_cast<off_t>(offset));
            } while (got < 0 && errno == EINTR);
            // The file ended before `size` (it shrank) or could not be read.
            if (got <= 0) return std::nullopt;
            if (EVP_DigestUpdate(hash.context, buffer.get(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
            if (cached) cached->dropReadIn(offset, got);
            offset += got;
            watch.beat();
            // A read the watchdog has given up on is no longer counted.
            if (read && !watch.isAbandoned()) read(got);
        }
    }

    // Written to, replaced in its inode or touched while it was read: the
    // bytes hashed may be of no single version of the file.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0 || !(stampOf(after) == stamp)) return std::nullopt;
    return finish(stamp);
}

std::map<std::string, DuplicateFinder::Digest> DuplicateFinder::digests(const std::vector<std::string>& paths,
                                                                        bool whole, std::int64_t size,
                                                                        const PathReadFunction& read) {
    if (paths.empty()) return {};
    std::vector<DigestPool::Job> jobs;
    jobs.reserve(paths.size());
    for (const auto& path : paths) jobs.push_back({path, size, whole});
    return DigestPool(static_cast<int>(std::min<std::size_t>(window, paths.size()))).run(jobs, read);
}

std::optional<std::int64_t> DuplicateFinder::privateSize(const std::string& path) {
    return platform::privateSize(path);
}

} // namespace brightnook
