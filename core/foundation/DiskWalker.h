// Reads a whole folder tree in parallel and returns it as a tree of DiskNode
// with allocated sizes and file counts summed up for every folder.
//
// A pool of 2 to 8 threads reads folders; the calling thread runs a monitor
// that reports progress, gives up on a thread that stays silent inside a
// folder the system holds up (recording the folder in the held-up list and
// replacing the thread), and honours cancel(). Files below the size floor are
// gathered into one node per folder, which keeps trees of millions of files
// small. A file with several hard links (one device and inode number) counts
// its bytes once, at the link whose folder sorts first by name from the top
// (a folder before the folders inside it; within one folder, the first name),
// so an unchanged tree gives the same tree on every walk; links in a folder
// that was given up on count nowhere. The walk
// stays on the walked folder's volume: a mounted volume inside it is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/foundation/DiskNode.h"

namespace brightnook {

class DiskWalker final {
public:
    struct Options {
        // A file whose allocated and logical sizes are both below it is gathered
        // into its folder's smallFiles node instead of getting a node.
        std::int64_t fileFloor = 65536;
        // Leave out every entry whose name starts with "." or that carries the
        // hidden flag.
        bool skipsHidden = false;
        // Leave out packages entirely; otherwise they are walked and appear as
        // package nodes.
        bool skipsPackageContents = false;
        // Full paths of folders not to enter (no trailing "/").
        std::unordered_set<std::string> skippedPaths;
        // Names of folders not to enter, wherever they occur.
        std::unordered_set<std::string> skippedNames;
    };

    struct Progress {
        std::int64_t files = 0; // files counted so far
        std::int64_t bytes = 0; // allocated bytes counted so far
        std::string folder;     // a folder being read now, or empty
        bool operator==(const Progress&) const = default;
    };

    using ProgressFunction = std::function<void(const Progress&)>;

    DiskWalker();
    explicit DiskWalker(Options options);
    ~DiskWalker();
    DiskWalker(const DiskWalker&) = delete;
    DiskWalker& operator=(const DiskWalker&) = delete;

    // Walks the folder at `path` and returns the root of its tree with totals.
    // Blocks until the walk has finished or was cancelled; `progress` is called
    // on this thread, never while the walker holds its lock, and last of all
    // with the final totals and an empty folder. A walker performs one walk: a
    // second call returns an empty root at once.
    std::shared_ptr<DiskNode> walk(const std::string& path, const ProgressFunction& progress = {});

    // From any thread: ends the walk, which returns what was read so far.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace brightnook
