#include "core/duplicates/ProjectFinder.h"

#include "core/foundation/Patience.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/Processors.h"
#include "core/platform/Unicode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <dirent.h>

namespace brightnook {

namespace {

struct MediaLibrary {
    const char* prefix; // below the home folder
    const char* owner;
};
constexpr MediaLibrary kMediaLibraries[] = {
    {"/Music/Music/", "Music"},
    {"/Music/iTunes/", "iTunes"},
    {"/Movies/TV/", "TV"},
};

const std::unordered_map<std::string, std::string>& libraryFolders() {
    static const std::unordered_map<std::string, std::string> table{
        {"Ableton Project Info", "Ableton Live"},
        {"User Library", "Ableton Live"},
    };
    return table;
}

const std::unordered_map<std::string, std::string>& projectFiles() {
    static const std::unordered_map<std::string, std::string> table{
        {"als", "Ableton Live"},
        {"bwproject", "Bitwig Studio"},
        {"song", "Studio One"},
        {"cpr", "Cubase"},
        {"npr", "Nuendo"},
        {"ptx", "Pro Tools"},
        {"ptf", "Pro Tools"},
        {"rpp", "REAPER"},
        {"flp", "FL Studio"},
        {"logicx", "Logic Pro"},
        {"band", "GarageBand"},
        {"dawproject", "DAW"},
        {"prproj", "Premiere Pro"},
        {"aep", "After Effects"},
        {"fcpbundle", "Final Cut Pro"},
        {"drp", "DaVinci Resolve"},
        {"blend", "Blender"},
        {"c4d", "Cinema 4D"},
        {"mmpz", "LMMS"},
    };
    return table;
}

// The longest key of projectFiles, in bytes.
constexpr std::size_t longestProjectExtension = 10;

std::string withoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The owner that one entry name of a folder points to, if any. Plain ASCII
// extensions, nearly all of them, are lower-cased byte by byte, and one too
// long for any table key is passed over.
const std::string* ownerNamedBy(std::string_view name) {
    for (const auto& [folderName, owner] : libraryFolders())
        if (name == folderName) return &owner;
    const std::string_view extension = pathExtension(name);
    if (extension.empty()) return nullptr;
    bool ascii = true;
    for (const char c : extension) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && extension.size() > longestProjectExtension) return nullptr;
    auto project = projectFiles().find(platform::lowercased(extension));
    return project == projectFiles().end() ? nullptr : &project->second;
}

// The owner named by the first entry of the folder, in the order the file
// system lists them, that names one; nothing when none does or the folder
// cannot be read. `beat` is called once per entry.
template <class Beat>
std::optional<std::string> ownerAmongEntries(const std::string& folder, const Beat& beat) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(directory)) {
        beat();
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (const std::string* owner = ownerNamedBy(name)) {
            found = *owner;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

using Clock = std::chrono::steady_clock;

} // namespace

// One reading thread, reused from folder to folder. The caller watches it:
// when it stays silent inside a folder for the watchdog's limit, the folder
// is given up on (held up, counted as empty) and the thread left to finish
// on its own; the next folder gets a new thread.
class ProjectFinder::Lister final {
public:
    Lister() = default;
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;
    ~Lister() {
        if (!thread_) return;
        {
            std::lock_guard guard(thread_->lock);
            thread_->stopping = true;
        }
        thread_->wake.notify_all();
    }

    // What the folder's entries name, or nothing (also when given up on).
    std::optional<std::string> owner(const std::string& folder) {
        if (!thread_ && !start()) return std::nullopt;
        const auto thread = thread_;
        std::unique_lock guard(thread->lock);
        thread->folder = folder;
        thread->asked = true;
        thread->answered = false;
        thread->wake.notify_all();

        const double limit = Patience::currentLimit();
        std::uint64_t seen = thread->beats.load();
        auto since = Clock::now();
        while (!thread->answered) {
            thread->done.wait_for(guard, std::chrono::milliseconds(100));
            if (thread->answered) break;
            const std::uint64_t beats = thread->beats.load();
            const auto now = Clock::now();
            if (beats != seen) {
                seen = beats;
                since = now;
            } else if (std::chrono::duration<double>(now - since).count() >= limit) {
                thread->stopping = true; // it ends when its listing returns
                guard.unlock();
                thread_.reset();
                Patience::heldUp(folder);
                return std::nullopt;
            }
        }
        return thread->answer;
    }

private:
    struct Thread {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable done;
        std::string folder;
        bool asked = false;
        bool answered = false;
        bool stopping = false;
        std::optional<std::string> answer;
        std::atomic<std::uint64_t> beats{0};
    };

    static void serve(const std::shared_ptr<Thread>& thread) {
        Patience::leaveTheCloudAlone();
        std::unique_lock guard(thread->lock);
        for (;;) {
            thread->wake.wait(guard, [&] { return thread->stopping || thread->asked; });
            if (thread->stopping) return;
            thread->asked = false;
            const std::string folder = thread->folder;
            guard.unlock();
            std::optional<std::string> answer;
            try {
                answer =
                    ownerAmongEntries(folder, [&thread] { thread->beats.fetch_add(1, std::memory_order_relaxed); });
            } catch (...) {
                // Out of memory: the folder counts as empty.
            }
            guard.lock();
            if (thread->stopping) return;
            thread->answer = std::move(answer);
            thread->answered = true;
            thread->done.notify_all();
        }
    }

    bool start() {
        auto thread = std::make_shared<Thread>();
        if (!platform::startThread([thread] { serve(thread); }, Patience::stackSize)) return false;
        thread_ = std::move(thread);
        return true;
    }

    std::shared_ptr<Thread> thread_;
};

std::optional<std::string> ProjectFinder::owner(const std::string& path) {
    const std::string home = withoutTrailingSlash(home_);
    for (const auto& library : kMediaLibraries) {
        const std::string prefix = home + library.prefix;
        if (path.compare(0, prefix.size(), prefix) == 0) return std::string(library.owner);
    }

    const std::size_t homeLength = platform::characterCount(home);
    std::string folder = deletingLastComponent(path);
    for (int step = 0; step < 4; ++step) {
        folder = withoutTrailingSlash(folder);
        if (platform::characterCount(folder) <= homeLength) return std::nullopt;
        const std::string parent = withoutTrailingSlash(deletingLastComponent(folder));
        if (parent == home) return std::nullopt;
        if (auto found = ownerOfFolder(folder)) return found;
        folder = parent;
    }
    return std::nullopt;
}

std::optional<std::string> ProjectFinder::ownerOfFolder(const std::string& folder) {
    if (auto cached = cache_.find(folder); cached != cache_.end()) return cached->second;

    std::optional<std::string> found;
    if (auto library = libraryFolders().find(lastComponent(folder)); library != libraryFolders().end()) {
        found = library->second;
    } else {
        // A listing that fails or is held up counts as empty.
        if (!lister_) lister_ = std::make_shared<Lister>();
        found = lister_->owner(folder);
    }
    cache_.emplace(folder, found);
    return found;
}

} // namespace brightnook
