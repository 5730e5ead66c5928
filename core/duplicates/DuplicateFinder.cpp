#include "core/duplicates/DuplicateFinder.h"

#include "core/duplicates/DigestPool.h"
#include "core/duplicates/ProjectFinder.h"
#include "core/platform/TextPattern.h"
#include "core/platform/Unicode.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace brightnook {

namespace {

// The bytes settled so far in one search. Shared with the reading threads,
// which may outlive the search when the watchdog gave up on them.
class ByteCounter final {
public:
    // Adds and returns the new total, under one hold of the lock.
    std::int64_t add(std::int64_t bytes) {
        std::lock_guard guard(lock_);
        value_ += bytes;
        return value_;
    }

private:
    std::mutex lock_;
    std::int64_t value_ = 0;
};

using NodeList = std::vector<std::shared_ptr<DiskNode>>;

// The nodes in their order, sorted into sets by their digest ("" for none).
template <class Key>
std::vector<std::pair<std::string, NodeList>> setsByDigest(const NodeList& nodes, const Key& key) {
    std::vector<std::pair<std::string, NodeList>> sets;
    std::map<std::string, std::size_t> index;
    for (const auto& node : nodes) {
        const std::string digest = key(*node);
        auto [slot, added] = index.emplace(digest, sets.size());
        if (added) sets.emplace_back(digest, NodeList{});
        sets[slot->second].second.push_back(node);
    }
    return sets;
}

// Whether removing all but one of these files could free more than the
// smallest saving worth showing: never more than their allocated bytes
// beyond the smallest.
bool mayFreeEnough(const NodeList& nodes) {
    std::int64_t sum = 0;
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (const auto& node : nodes) {
        sum += node->size;
        smallest = std::min(smallest, node->size);
    }
    return sum - smallest > DuplicateFinder::smallestSaving;
}

} // namespace

DuplicateFinder::DuplicateFinder(SystemPaths paths, std::int64_t minimumSize)
    : paths_(std::move(paths)), minimumSize_(minimumSize) {}

DiskWalker::Options DuplicateFinder::homeOptions() const {
    DiskWalker::Options options;
    options.fileFloor = minimumSize_;
    options.skipsHidden = true;
    options.skipsPackageContents = true;
    std::string library = paths_.userLibrary();
    if (library.size() > 1 && library.back() == '/') library.pop_back();
    options.skippedPaths = {library};
    options.skippedNames = {"node_modules"};
    return options;
}

std::vector<DuplicateGroup> DuplicateFinder::find(const std::optional<std::string>& root,
                                                  const ProgressFunction& progress, Cancellation* cancellation) const {
    Patience::startOver();
    // Every way out writes the held-up folders to the scan log.
    struct KeepRecord {
        const SystemPaths& paths;
        ~KeepRecord() { Patience::keepRecord(paths); }
    } keepRecord{paths_};
    const std::function<bool()> cancelled = [cancellation] { return cancellation && cancellation->isCancelled(); };

    // Walk.
    std::shared_ptr<DiskNode> tree;
    {
        DiskWalker walker(homeOptions());
        Cancellation::Handler stopWalk(cancellation, [&walker] { walker.cancel(); });
        tree = walker.walk(root.value_or(paths_.home), [&progress](const DiskWalker::Progress& report) {
            if (progress) progress(DuplicateLooking{report.files, report.bytes, report.folder});
        });
    }
    if (cancelled() || !tree) return {};

    // Collect the eligible files by size; a file with several links counts
    // once, at the first link visited.
    std::map<std::int64_t, NodeList> buckets;
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::shared_ptr<DiskNode>> stack{tree};
    while (!stack.empty()) {
        auto node = std::move(stack.back());
        stack.pop_back();
        if (node->kind == DiskNode::Kind::file && node->logicalSize >= minimumSize_ && !(node->flags & datalessFlag) &&
            seen.insert(node->fileID).second)
            buckets[node->logicalSize].push_back(node);
        for (const auto& child : node->children) stack.push_back(child);
    }

    // A bucket whose files could not free enough even if all but the
    // smallest went is never read: empty files, files that are all holes.
    std::vector<std::pair<std::int64_t, NodeList>> candidates;
    std::int64_t total = 0;
    for (auto& [size, nodes] : buckets) {
        if (nodes.size() < 2 || !mayFreeEnough(nodes)) continue;
        total += static_cast<std::int64_t>(nodes.size()) * size;
        candidates.emplace_back(size, std::move(nodes));
    }
    buckets.clear();
    if (candidates.empty()) return {};

    // Shared with reading threads that may outlive this search: the counter
    // and a copy of the progress callback, never a reference into this frame.
    auto counter = std::make_shared<ByteCounter>();
    auto report = std::make_shared<const ProgressFunction>(progress);
    const auto settle = [&](const NodeList& nodes, std::int64_t size) {
        const std::int64_t done = counter->add(static_cast<std::int64_t>(nodes.size()) * size);
        if (*report) (*report)(DuplicateComparing{done, total, nodes.front()->name});
    };

    // The partial pass hashes every candidate bucket at once and the whole
    // pass every surviving set at once, so small buckets keep every reader
    // busy. Cancellation drops the files not yet started and the result.
    DigestPool pool;
    std::vector<std::vector<std::string>> bucketPaths;
    std::vector<DigestPool::Job> jobs;
    for (const auto& [size, nodes] : candidates) {
        auto& paths = bucketPaths.emplace_back();
        for (const auto& node : nodes) {
            paths.push_back(node->path());
            jobs.push_back({paths.back(), size, false});
        }
    }
    const auto partial = pool.run(jobs, {}, cancelled);
    if (cancelled()) return {};

    // Sets whose digests settle them: of files up to the partial threshold,
    // the partial digest already covers every byte.
    struct WholeSet {
        std::int64_t size;
        NodeList nodes;
        std::vector<std::string> paths;
        bool readWhole = true;
    };
    std::vector<WholeSet> wholeSets;
    jobs.clear();
    for (std::size_t b = 0; b < candidates.size(); ++b) {
        const auto& [size, nodes] = candidates[b];
        std::map<const DiskNode*, const std::string*> pathOf;
        for (std::size_t i = 0; i < nodes.size(); ++i) pathOf[nodes[i].get()] = &bucketPaths[b][i];
        for (auto& [partialDigest, set] : setsByDigest(nodes, [&](const DiskNode& node) {
                 auto found = partial.find(*pathOf.at(&node));
                 return found == partial.end() ? std::string() : found->second.text;
             })) {
            if (partialDigest.empty() || set.size() < 2 || !mayFreeEnough(set)) {
                settle(set, size);
                continue;
            }
            WholeSet& whole = wholeSets.emplace_back(WholeSet{size, std::move(set), {}, size > partialThreshold});
            for (const auto& node : whole.nodes) whole.paths.push_back(*pathOf.at(node.get()));
            if (!whole.readWhole) {
                settle(whole.nodes, size);
                continue;
            }
            for (const auto& path : whole.paths) jobs.push_back({path, size, true});
        }
    }
    if (cancelled()) return {};
    // Largest files first: the readers then finish together, instead of one
    // hashing the last big file while the others wait.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const DigestPool::Job& a, const DigestPool::Job& b) { return a.size > b.size; });

    const std::int64_t allBytes = total;
    const auto whole = pool.run(
        jobs,
        [counter, report, allBytes](const std::string& path, std::int64_t bytes) {
            const std::int64_t done = counter->add(bytes);
            if (*report) (*report)(DuplicateComparing{done, allBytes, path});
        },
        cancelled);
    if (cancelled()) return {};

    // One finder for the whole search: each folder is listed once.
    ProjectFinder projects(paths_.home);
    std::vector<DuplicateGroup> groups;
    for (const auto& set : wholeSets) {
        const auto& digests = set.readWhole ? whole : partial;
        // A file whose inode is not the one the walk saw was replaced
        // meanwhile: its digest describes another file, so it takes no part.
        std::map<const DiskNode*, Digest> wholeOf;
        for (std::size_t i = 0; i < set.nodes.size(); ++i) {
            auto found = digests.find(set.paths[i]);
            if (found != digests.end() && found->second.inode == set.nodes[i]->fileID)
                wholeOf.emplace(set.nodes[i].get(), found->second);
        }
        for (const auto& [wholeDigest, subset] : setsByDigest(set.nodes, [&](const DiskNode& node) {
                 auto found = wholeOf.find(&node);
                 return found == wholeOf.end() ? std::string() : found->second.text;
             })) {
            if (wholeDigest.empty() || subset.size() < 2) continue;
            std::vector<std::pair<std::shared_ptr<DiskNode>, Digest>> members;
            for (const auto& node : subset) members.emplace_back(node, wholeOf.at(node.get()));
            if (auto found = group(wholeDigest, members, projects)) groups.push_back(std::move(*found));
        }
    }

    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.suggestedReclaimable() > b.suggestedReclaimable();
    });
    return groups;
}

std::optional<DuplicateGroup> DuplicateFinder::group(
    const std::string& hash, const std::vector<std::pair<std::shared_ptr<DiskNode>, Digest>>& nodes,
    ProjectFinder& projects) const {
    std::vector<DuplicateFile> files;
    files.reserve(nodes.size());
    for (const auto& [node, digest] : nodes) {
        const std::string path = node->path();
        DuplicateFile file;
        file.url = path;
        file.size = node->logicalSize;
        // Another name of the file outside the group keeps its bytes: the
        // walk takes one name of a file only, so any second name is outside.
        file.reclaimable = digest.stamp.links > 1 ? 0 : privateSize(path).value_or(node->size);
        file.created = node->created();
        file.modified = node->modified();
        file.project = projects.owner(path);
        file.device = digest.device;
        file.inode = digest.inode;
        file.stamp = digest.stamp;
        files.push_back(std::move(file));
    }
    files = ranked(std::move(files), paths_.home);

    std::int64_t extra = 0;
    for (std::size_t i = 1; i < files.size(); ++i) extra += files[i].reclaimable;
    if (files.size() < 2 || extra <= smallestSaving) return std::nullopt;
    return DuplicateGroup{hash, std::move(files)};
}

std::vector<DuplicateFile> DuplicateFinder::ranked(std::vector<DuplicateFile> files, const std::string& home) {
    const std::string downloads = appendingPath(home, "Downloads");
    const std::string desktop = appendingPath(home, "Desktop");
    using Key = std::tuple<int, int, int, double, std::size_t>;
    std::vector<std::pair<Key, DuplicateFile>> keyed;
    keyed.reserve(files.size());
    for (auto& file : files) {
        Key key{file.project ? 0 : 1, isInside(file.url, downloads) || isInside(file.url, desktop) ? 1 : 0,
                looksLikeACopy(file.name()) ? 1 : 0,
                file.created ? static_cast<double>(*file.created) : std::numeric_limits<double>::max(),
                platform::characterCount(file.url)};
        keyed.emplace_back(key, std::move(file));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DuplicateFile> result;
    result.reserve(keyed.size());
    for (auto& entry : keyed) result.push_back(std::move(entry.second));
    return result;
}

bool DuplicateFinder::looksLikeACopy(const std::string& name) {
    static const platform::TextPattern pattern(R"(( copy| copia)( \d+)?$|\s\(\d+\)$|\s\d$)");
    // Text after the last "." that holds a space is part of the name, not an
    // extension: "Meeting 10.30 copy".
    const std::string_view extension = pathExtension(name, false, false);
    const std::string_view stem = extension.empty()
        ? std::string_view(name)
        : std::string_view(name).substr(0, name.size() - extension.size() - 1);
    return pattern.search(platform::lowercased(std::string(stem)));
}

} // namespace brightnook
