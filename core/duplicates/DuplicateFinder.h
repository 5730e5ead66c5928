// Finds the large files below a folder that exist more than once with the
// same content: walk, bucket by size, rule out by a digest of head and tail,
// then group by the SHA-256 of the whole content. Each group's copies are
// ranked so that the copy in its proper place comes first.
#pragma once

#include "core/duplicates/Cancellation.h"
#include "core/duplicates/DuplicateRecords.h"
#include "core/foundation/DiskNode.h"
#include "core/foundation/DiskWalker.h"
#include "core/foundation/Patience.h"
#include "core/foundation/SystemPaths.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

class ProjectFinder;

class DuplicateFinder final {
public:
    using Stage = DuplicateStage;
    using ProgressFunction = std::function<void(const Stage&)>;

    // Digests.
    static constexpr std::int64_t wholeChunk = 1048576;      // buffer and largest read, whole mode
    static constexpr std::int64_t partialBlock = 65536;      // head and tail, partial mode
    static constexpr std::int64_t partialThreshold = 131072; // head and tail only above this size
    static constexpr int window = 4;                         // digests at once
    static constexpr double watchdogLimit = 5.0;             // seconds of silence per file
    // A group is worth showing when its extra copies free more than this.
    static constexpr std::int64_t smallestSaving = 4095;
    // Files the system keeps only in the cloud; never read.
    static constexpr std::uint32_t datalessFlag = 0x40000000;

    DuplicateFinder(SystemPaths paths, std::int64_t minimumSize);

    const SystemPaths& paths() const { return paths_; }
    std::int64_t minimumSize() const { return minimumSize_; }

    // The walk of every search: files below the minimum folded away, hidden
    // items, packages, the user's Library and every "node_modules" left out.
    DiskWalker::Options homeOptions() const;

    // Searches `root` (the home folder when absent) and returns the groups,
    // largest suggested saving first. Blocks; `progress` is called from this
    // and from reading threads, concurrently. A search cancelled through
    // `cancellation` returns no groups at all. The held-up list is emptied
    // first and written to the scan log on every way out.
    std::vector<DuplicateGroup> find(const std::optional<std::string>& root, const ProgressFunction& progress,
                                     Cancellation* cancellation = nullptr) const;

    // One file's digest, and which file was read.
    struct Digest {
        std::string text; // 64 lowercase hex digits
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        FileStamp stamp; // the file as it was read
        bool operator==(const Digest&) const = default;
    };
    using ReadFunction = std::function<void(std::int64_t bytes)>;
    using PathReadFunction = std::function<void(const std::string& path, std::int64_t bytes)>;

    // What a digest tells the watchdog over it, and asks of it.
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual void beat() = 0;              // a piece was read
        virtual bool isAbandoned() const = 0; // the watchdog gave up: stop
    };

    // The SHA-256 of the first `size` bytes (whole), or of the first and last
    // 64 KiB when `size` is above 128 KiB (partial). Nothing when the path is
    // not a regular file (symbolic links are not followed; nothing else is
    // ever read), cannot be read, ends before `size`, changed while it was
    // read, or the watchdog gave up. `read` hears of every piece read, until
    // the watchdog gives up. A `size` of 0 or less opens nothing.
    static std::optional<Digest> digest(const std::string& path, std::int64_t size, bool whole, Watch& watch,
                                        const ReadFunction& read = {});
    static std::optional<Digest> digest(const std::string& path, std::int64_t size, bool whole, Patience& patience,
                                        const ReadFunction& read = {});

    // The digests of files that all have `size` bytes, at most `window` at a
    // time, each under the watchdog. Paths without a digest are absent. `read`
    // may be called from any thread, also after this returns (by a read the
    // watchdog gave up on), so it must own what it uses.
    static std::map<std::string, Digest> digests(const std::vector<std::string>& paths, bool whole, std::int64_t size,
                                                 const PathReadFunction& read = {});

    // The bytes of the file no clone shares; nothing where that is not known.
    static std::optional<std::int64_t> privateSize(const std::string& path);

    // The copies in keeper order: in a project first, then outside Downloads
    // and Desktop, then a name that does not look like a copy's, then the
    // earliest creation, then the shortest path; ties keep their order.
    static std::vector<DuplicateFile> ranked(std::vector<DuplicateFile> files, const std::string& home);

    // Whether a file name looks like a copy's: "x copy", "x copy 2",
    // "x copia 3", "x (1)", "x 2" (extension and case aside).
    static bool looksLikeACopy(const std::string& name);

private:
    // A group of nodes that share a whole digest, or nothing when removing
    // the extra copies would free too little.
    std::optional<DuplicateGroup> group(const std::string& hash,
                                        const std::vector<std::pair<std::shared_ptr<DiskNode>, Digest>>& nodes,
                                        ProjectFinder& projects) const;

    SystemPaths paths_;
    std::int64_t minimumSize_;
};

} // namespace brightnook
