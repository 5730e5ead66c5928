#include "core/foundation/DiskWalker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/foundation/PackageExtensions.h"
#include "core/foundation/Patience.h"
#include "core/platform/DirectoryReader.h"
#include "core/platform/Processors.h"

namespace brightnook {

namespace {

constexpr int kMinimumWorkers = 2;
constexpr int kMaximumWorkers = 8;
constexpr std::size_t kWorkerStack = 1 << 20;
constexpr auto kMonitorTick = std::chrono::milliseconds(100);
constexpr std::int64_t kReportInterval = 150'000'001; // ns
constexpr int kMaximumWakeups = 8;
constexpr std::uint32_t kHiddenFlag = 0x8000;
// Open folders kept for opening their subfolders relative to them; beyond
// this many, subfolders are opened by full path instead, so a walk never
// takes a large share of the process's descriptors.
constexpr int kMaximumKeptFolders = 256;

std::uint64_t uptimeNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string childPath(const std::string& folder, const std::string& name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (folder != "/") path.push_back('/');
    path += name;
    return path;
}

// A read folder kept open while subfolders of it wait to be read.
struct KeptFolder {
    KeptFolder(std::shared_ptr<platform::FolderHandle> handle, std::atomic<int>& count)
        : handle(std::move(handle)), count(count) {}
    ~KeptFolder() { count.fetch_sub(1, std::memory_order_relaxed); }
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;

    const std::shared_ptr<platform::FolderHandle> handle;
    std::atomic<int>& count;
};

struct Job {
    std::shared_ptr<DiskNode> node;
    std::string path;
    int depth = 0;
    std::shared_ptr<const KeptFolder> parent; // the open enclosing folder, if kept
};

struct Worker {
    std::shared_ptr<const Job> job; // guarded by the walker's lock; null while idle
    std::atomic<std::uint64_t> lastSign{0};
    bool abandoned = false; // guarded by the walker's lock
};

// What reading one folder yields before it is published into the tree.
struct Found {
    std::shared_ptr<const KeptFolder> folder; // kept open when it has subfolders to read
    std::vector<std::shared_ptr<DiskNode>> children;
    std::vector<std::shared_ptr<DiskNode>> toWalk;
    // Files with several links: whether their bytes count is settled only
    // when the folder is published.
    std::vector<platform::DirectoryEntry> linked;
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::int64_t smallBytes = 0; // of the files gathered into one node
    std::int64_t smallCount = 0;
};

// Whether a file gets a node of its own rather than a share of its folder's
// gathered small files; by the file's own sizes, so every link of a file
// lands alike wherever its bytes are counted.
bool standsAlone(const platform::DirectoryEntry& entry, std::int64_t floor) {
    return entry.logical >= floor || entry.allocated >= floor;
}

// Counts a file that is not a folder with `allocated` bytes: a node of its
// own, or a share of the folder's gathered small files.
void addFile(Found& found, const platform::DirectoryEntry& entry, std::int64_t allocated,
             const std::shared_ptr<DiskNode>& parent, std::int64_t floor) {
    found.bytes += allocated;
    found.files += 1;
    if (standsAlone(entry, floor)) {
        auto node = DiskNode::make(entry.name, DiskNode::Kind::file, allocated,
                                   entry.type == platform::DirectoryEntry::Type::regularFile ? entry.logical : 0, 1,
                                   entry.fileID, entry.flags, entry.links, entry.created, entry.modified);
        node->parent = parent;
        found.children.push_back(std::move(node));
    } else {
        found.smallBytes += allocated;
        found.smallCount += 1;
    }
}

void gatherSmallFiles(Found& found, const std::shared_ptr<DiskNode>& parent) {
    if (found.smallCount == 0) return;
    auto node =
        DiskNode::make(std::string(), DiskNode::Kind::smallFiles, found.smallBytes, 0, found.smallCount, 0, 0, 1, 0, 0);
    node->parent = parent;
    found.children.push_back(std::move(node));
}

// One file wherever it is linked: inode numbers repeat across devices.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<std::uint64_t>()(key.inode ^ (key.device * 0x9E3779B97F4A7C15ull));
    }
};

// Where a file with several links has its bytes counted: the folder of the
// link that sorts first so far, and the node there that holds them (the
// file's own node, or the folder's gathered small files).
struct LinkClaim {
    DiskNode* folder = nullptr;
    int depth = 0;
    DiskNode* holder = nullptr;
    std::int64_t bytes = 0;
};

const DiskNode* parentOf(const DiskNode* node) { return node->parent.lock().get(); }

// Whether folder `a` sorts before folder `b`, both of one walked tree at the
// given depths: name by name from the top, bytewise, a folder before every
// folder inside it. The same tree gives the same answer on every walk.
bool sortsBefore(const DiskNode* a, int depthA, const DiskNode* b, int depthB) {
    const DiskNode* x = a;
    const DiskNode* y = b;
    for (int d = depthA; d > depthB; --d) x = parentOf(x);
    for (int d = depthB; d > depthA; --d) y = parentOf(y);
    if (x == y) return depthA < depthB; // one holds the other
    for (;;) {
        const DiskNode* px = parentOf(x);
        const DiskNode* py = parentOf(y);
        if (px == py || px == nullptr || py == nullptr) return x->name < y->name;
        x = px;
        y = py;
    }
}

void beatWorker(void* context) {
    static_cast<Worker*>(context)->lastSign.store(uptimeNanoseconds(), std::memory_order_relaxed);
}

} // namespace

struct DiskWalker::State {
    explicit State(Options options) : options(std::move(options)) {}

    const Options options;
    // Outlives every KeptFolder, which the stack and the workers hold.
    std::atomic<int> keptFolders{0};

    std::mutex lock;
    std::condition_variable workAvailable; // workers wait here for jobs
    std::condition_variable monitorWake;   // the monitor waits here between ticks
    std::vector<std::shared_ptr<const Job>> stack;
    std::int64_t pending = 0;
    bool started = false;
    bool finished = false;
    bool cancelled = false;
    std::vector<std::shared_ptr<Worker>> workers;
    std::int64_t files = 0;
    std::int64_t bytes = 0;

    // Files with several links met in published folders, and where each
    // one's bytes are counted: at the link whose folder sorts first, so the
    // same tree maps alike however the threads happen to run. Guarded by
    // `lock` and added to only while publishing, so a thread that was given
    // up on, or that comes back after the walk ended, adds nothing.
    std::unordered_map<FileKey, LinkClaim, FileKeyHash> linkClaims;

    // Caller holds `lock`.
    void finish() {
        finished = true;
        stack.clear(); // lets go of the folders kept open for it
        workAvailable.notify_all();
        monitorWake.notify_all();
    }

    // Caller holds `lock`. False when no thread could be created.
    static bool startWorker(const std::shared_ptr<State>& state);
    static void workerLoop(const std::shared_ptr<State>& state, const std::shared_ptr<Worker>& me);
    std::optional<Found> read(const Job& job, platform::DirectoryReader& reader,
                              std::vector<platform::DirectoryEntry>& batch, Worker& me);
    // Caller holds `lock` and publishes `found` for `job`: counts each linked
    // file's bytes here when this folder sorts before every published folder
    // that holds another of its links, taking them back from that one.
    void settleLinks(Found& found, const Job& job);
};

bool DiskWalker::State::startWorker(const std::shared_ptr<State>& state) {
    auto worker = std::make_shared<Worker>();
    worker->lastSign.store(uptimeNanoseconds(), std::memory_order_relaxed);
    // The thread owns the state and its worker: it may outlive the walk (and
    // the walker) when it was given up on inside a folder that blocks.
    const bool started = platform::startThread([state, worker] { workerLoop(state, worker); }, kWorkerStack);
    if (started) state->workers.push_back(std::move(worker));
    return started;
}

namespace {

// A worker that was given up on ends: it no longer counts as stranded.
// Caller holds the walker's lock, under which `abandoned` is set.
void countOut(const Worker& me) {
    if (me.abandoned) Patience::threadGivenUpOnEnded();
}

} // namespace

void DiskWalker::State::workerLoop(const std::shared_ptr<State>& state, const std::shared_ptr<Worker>& me) {
    try {
        Patience::leaveTheCloudAlone();
        platform::DirectoryReader reader;
        std::vector<platform::DirectoryEntry> batch;
        std::unique_lock guard(state->lock);
        for (;;) {
            while (state->stack.empty() && !state->finished && !me->abandoned) state->workAvailable.wait(guard);
            if (state->finished || me->abandoned) return countOut(*me);

            std::shared_ptr<const Job> job = std::move(state->stack.back());
            state->stack.pop_back();
            me->job = job;
            me->lastSign.store(uptimeNanoseconds(), std::memory_order_relaxed);
            guard.unlock();

            std::optional<Found> found;
            try {
                found = state->read(*job, reader, batch, *me);
            } catch (...) {
                found.reset(); // out of memory: the folder stays empty
            }

            guard.lock();
            if (me->abandoned || state->finished) return countOut(*me); // the result is dropped
            me->job.reset();
            state->pending -= 1;
            int wakeups = 0;
            if (found) {
                if (!found->linked.empty()) state->settleLinks(*found, *job);
                DiskNode& node = *job->node;
                node.children = std::move(found->children);
                node.size = found->bytes;
                node.fileCount = found->files;
                state->files += found->files;
                state->bytes += found->bytes;
                for (auto& child : found->toWalk) {
                    auto next = std::make_shared<Job>();
                    next->path = childPath(job->path, child->name);
                    next->node = std::move(child);
                    next->depth = job->depth + 1;
                    next->parent = found->folder;
                    state->stack.push_back(std::move(next));
                }
                state->pending += static_cast<std::int64_t>(found->toWalk.size());
                wakeups = static_cast<int>(std::min<std::size_t>(found->toWalk.size(), kMaximumWakeups));
            }
            if (state->pending == 0) state->finish();
            for (int i = 0; i < wakeups; ++i) state->workAvailable.notify_one();
        }
    } catch (...) {
        // Nothing leaves a worker thread as an exception. Out of memory while
        // publishing a folder leaves the count of pending folders unknown, so
        // the walk ends here with what it has rather than waiting forever.
        std::lock_guard guard(state->lock);
        countOut(*me);
        state->finish();
    }
}

void DiskWalker::State::settleLinks(Found& found, const Job& job) {
    DiskNode* const folder = job.node.get();
    // Within one folder the link with the first name counts.
    std::sort(found.linked.begin(), found.linked.end(),
              [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) { return a.name < b.name; });
    std::vector<LinkClaim*> smallClaims; // held by the gathered node, made below
    for (const platform::DirectoryEntry& entry : found.linked) {
        auto [it, fresh] = linkClaims.try_emplace(FileKey{entry.device, entry.fileID});
        LinkClaim& claim = it->second;
        const bool here =
            fresh || (claim.folder != folder && sortsBefore(folder, job.depth, claim.folder, claim.depth));
        if (here && !fresh) {
            claim.holder->size -= claim.bytes;
            claim.folder->size -= claim.bytes;
            bytes -= claim.bytes;
        }
        addFile(found, entry, here ? entry.allocated : 0, job.node, options.fileFloor);
        if (!here) continue;
        claim = LinkClaim{folder, job.depth, nullptr, entry.allocated};
        if (standsAlone(entry, options.fileFloor))
            claim.holder = found.children.back().get();
        else
            smallClaims.push_back(&claim);
    }
    found.linked.clear();
    gatherSmallFiles(found, job.node);
    for (LinkClaim* claim : smallClaims) claim->holder = found.children.back().get();
}

std::optional<Found> DiskWalker::State::read(const Job& job, platform::DirectoryReader& reader,
                                             std::vector<platform::DirectoryEntry>& batch, Worker& me) {
    using Entry = platform::DirectoryEntry;
    // Only the walked folder itself may be reached through a link; a link put
    // in a subfolder's place since it was listed is never entered.
    const bool opened =
        job.parent ? reader.open(*job.parent->handle, job.node->name, job.path) : reader.open(job.path, job.depth == 0);
    if (!opened) return std::nullopt;
    beatWorker(&me);

    Found found;
    const auto& parent = job.node;

    while (reader.nextBatch(batch, &beatWorker, &me)) {
        beatWorker(&me);
        for (Entry& entry : batch) {
            if (options.skipsHidden && (entry.name[0] == '.' || (entry.flags & kHiddenFlag))) continue;

            if (entry.type != Entry::Type::folder) {
                if (entry.links >= 2)
                    found.linked.push_back(std::move(entry));
                else
                    addFile(found, entry, entry.allocated, parent, options.fileFloor);
                continue;
            }

            if (entry.otherVolume) continue;
            if (!options.skippedNames.empty() && options.skippedNames.count(entry.name)) continue;
            if (!options.skippedPaths.empty() && options.skippedPaths.count(childPath(job.path, entry.name))) continue;
            const bool package = isPackageExtension(lowercasedExtension(entry.name));
            if (package && options.skipsPackageContents) continue;
            auto node = DiskNode::make(entry.name, package ? DiskNode::Kind::package : DiskNode::Kind::folder, 0, 0, 0,
                                       entry.fileID, entry.flags, 1, entry.created, entry.modified);
            node->parent = parent;
            found.toWalk.push_back(node);
            found.children.push_back(std::move(node));
        }
    }
    if (!found.toWalk.empty() && keptFolders.fetch_add(1, std::memory_order_relaxed) < kMaximumKeptFolders) {
        found.folder = std::make_shared<const KeptFolder>(reader.keepOpen(), keptFolders);
    } else {
        if (!found.toWalk.empty()) keptFolders.fetch_sub(1, std::memory_order_relaxed);
        reader.close();
    }

    // With linked files the gathered node waits for them (settleLinks).
    if (found.linked.empty()) gatherSmallFiles(found, parent);
    return found;
}

namespace {

// Sums sizes and file counts bottom up and orders every folder's children by
// size. Iterative, so a deep chain of folders needs no deep stack.
void total(DiskNode& root) {
    std::vector<DiskNode*> folders{&root};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        for (const auto& child : folders[i]->children)
            if (child->isFolder()) folders.push_back(child.get());
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        DiskNode& folder = **it;
        std::int64_t size = 0;
        std::int64_t count = 0;
        for (const auto& child : folder.children) {
            size += child->size;
            count += child->fileCount;
        }
        folder.size = size;
        folder.fileCount = count;
        folder.sortChildrenBySize();
    }
}

} // namespace

DiskWalker::DiskWalker() : DiskWalker(Options()) {}

DiskWalker::DiskWalker(Options options) : state_(std::make_shared<State>(std::move(options))) {}

DiskWalker::~DiskWalker() {
    // Workers that are still reading (given up on, or never told) end on
    // their own; make sure none of them waits for work that never comes.
    std::lock_guard guard(state_->lock);
    if (state_->started) state_->finish();
}

void DiskWalker::cancel() {
    std::lock_guard guard(state_->lock);
    state_->cancelled = true;
    state_->workAvailable.notify_all();
    state_->monitorWake.notify_all();
}

std::shared_ptr<DiskNode> DiskWalker::walk(const std::string& path, const ProgressFunction& progress) {
    std::string rootPath = path;
    if (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
    auto root = DiskNode::make(rootPath, DiskNode::Kind::folder, 0, 0, 0, 0, 0, 1, 0, 0);
    State& state = *state_;

    std::unique_lock guard(state.lock);
    if (state.started) return root;
    state.started = true;

    // Whatever happens to the caller (a progress function that throws, say),
    // the workers are told that the walk is over.
    struct Ending {
        State& state;
        std::unique_lock<std::mutex>& guard;
        ~Ending() {
            if (!guard.owns_lock()) guard.lock();
            if (!state.finished) state.finish();
        }
    } ending{state, guard};

    auto rootJob = std::make_shared<Job>();
    rootJob->node = root;
    rootJob->path = rootPath;
    state.stack.push_back(std::move(rootJob));
    state.pending = 1;

    const int count = std::clamp(platform::activeProcessorCount(), kMinimumWorkers, kMaximumWorkers);
    for (int i = 0; i < count; ++i) State::startWorker(state_);
    // Without any thread there is nobody to read: the root stays empty.
    if (state.workers.empty()) state.finish();

    std::uint64_t lastReport = uptimeNanoseconds();
    while (!state.finished) {
        state.monitorWake.wait_for(guard, kMonitorTick);
        if (state.cancelled) {
            state.finish();
            break;
        }
        const std::uint64_t now = uptimeNanoseconds();
        const auto limit = static_cast<std::uint64_t>(Patience::currentLimit() * 1e9);
        const auto watched = state.workers;
        for (const auto& worker : watched) {
            if (worker->abandoned || !worker->job) continue;
            const std::uint64_t sign = worker->lastSign.load(std::memory_order_relaxed);
            if (now > sign && now - sign > limit) {
                worker->abandoned = true;
                Patience::gaveUpOnThread();
                Patience::heldUp(worker->job->path);
                state.pending -= 1;
                State::startWorker(state_);
            }
        }
        std::erase_if(state.workers, [](const auto& worker) { return worker->abandoned; });
        if (state.pending == 0 || (state.workers.empty() && !state.finished)) state.finish();
        if (state.finished) break;

        if (static_cast<std::int64_t>(now - lastReport) < kReportInterval) continue;
        Progress report{state.files, state.bytes, {}};
        for (auto it = state.workers.rbegin(); it != state.workers.rend(); ++it) {
            if ((*it)->job) {
                report.folder = (*it)->job->path;
                break;
            }
        }
        guard.unlock();
        if (progress) progress(report);
        guard.lock();
        lastReport = uptimeNanoseconds();
    }
    const std::int64_t files = state.files;
    guard.unlock();

    total(*root);
    if (progress) progress(Progress{files, root->size, {}});
    return root;
}

} // namespace brightnook
