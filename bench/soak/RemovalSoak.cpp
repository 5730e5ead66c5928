// Removal soak: many random cycles of remove, put back and delete for good over
// generated trees with hostile names, with injected failures (cancelled prompt,
// failed script, a folder made read-only while a script runs, originals taken
// again, items emptied from the Trash and replaced by same-named strangers).
//
// Every file holds a unique token (every link points at one), so after each
// step the whole sandbox, its Trash and the work folders are searched: a token
// may vanish only when delete-for-good took its record. Anything else missing
// is lost; a stranger that vanished was wrongly deleted.
//
//   removal_soak [--cycles N] [--seed S] [--root DIR]

#include "core/platform/Process.h"
#include "core/removal/Remover.h"
#include "core/removal/RootScript.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <map>
#include <random>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> hostileParts = {
    "it's", "\"q\"", "$(touch pwned)", "`id`", "line\nbreak", "-rf", "--", "\xff\xfe", "caf\xC3\xA9", "a b", "*?[", ";|&",
    "back\\slash", "~", ".hidden", "trail\n",
};

struct Counters {
    long cycles = 0, removals = 0, restores = 0, purges = 0;
    long itemsMoved = 0, itemsPutBack = 0, itemsDeleted = 0, failuresReported = 0;
    long cancelled = 0, scriptFailures = 0, readOnlyInjected = 0, occupiedInjected = 0, strangers = 0;
    long lost = 0, wronglyDeleted = 0, duplicated = 0, strandedUnnamed = 0;
};

// Makes a folder read-only for everyone, root included where the file system
// allows (the immutable flag); else by its mode.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                int immutable = flags | FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0;
            }
            ::close(fd);
        }
        if (!immutable_) ::chmod(path_.c_str(), 0555);
    }
    ~ReadOnlyFolder() {
        if (immutable_) {
            int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                int flags = 0;
                if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                    flags &= ~FS_IMMUTABLE_FL;
                    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                ::close(fd);
            }
        }
        ::chmod(path_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string path_;
    bool immutable_ = false;
};

// Runs scripts with /bin/sh as the current user, or plays a cancelled or failed
// prompt; before a script runs it may make one folder read-only.
class SoakRunner final : public PrivilegedRunner {
public:
    enum class Mode { shell, cancel, fail };
    Mode mode = Mode::shell;
    std::string readOnlyDuringRun;  // empty: none
    mutable std::vector<std::unique_ptr<ReadOnlyFolder>> held;

    std::optional<PrivilegeError> run(const std::string& script, const std::string&) const override {
        if (!readOnlyDuringRun.empty()) held.push_back(std::make_unique<ReadOnlyFolder>(readOnlyDuringRun));
        if (mode == Mode::cancel) return PrivilegeError::cancelled();
        if (mode == Mode::fail) return PrivilegeError::failed("injected failure\n");
        auto result = platform::runProcess("/bin/sh", {"-s"}, script);
        if (result.exitCode == 0) return std::nullopt;
        return PrivilegeError::failed(result.errorOutput.empty() ? "status " + std::to_string(result.exitCode)
                                                                 : result.errorOutput);
    }
    void release() const { held.clear(); }
};

void writeToken(const std::string& path, const std::string& token, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return;
    if (::write(fd, token.data(), token.size()) < 0) std::perror("write");
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

void collectTokens(const std::string& folder, std::map<std::string, std::vector<std::string>>& found);

// The token of the entry at `path` itself (file or link), or those below it (folder).
void tokensAt(const std::string& path, std::map<std::string, std::vector<std::string>>& found) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        collectTokens(path, found);
        return;
    }
    std::string text;
    if (S_ISLNK(st.st_mode)) {
        std::error_code error;
        text = fs::read_symlink(path, error).string();
    } else if (S_ISREG(st.st_mode)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[128];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    }
    if (text.rfind("soak-", 0) == 0) found[text].push_back(path);
}

// token -> every place it was found
void collectTokens(const std::string& folder, std::map<std::string, std::vector<std::string>>& found) {
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(handle);
    for (const auto& name : names) tokensAt(folder + "/" + name, found);
}

class Soak {
public:
    Soak(std::string root, std::uint64_t seed) : root_(std::move(root)), random_(seed) {}

    void cycle(Counters& counters);

private:
    std::string name(const std::string& base) {
        std::string text = base;
        int parts = pick(0, 3);
        for (int i = 0; i < parts; ++i) text += " " + hostileParts[static_cast<std::size_t>(pick(0, hostileParts.size() - 1))];
        if (pick(0, 9) == 0) text += std::string(static_cast<std::size_t>(pick(200, 250)), 'x');
        if (text.size() > 250) text.resize(250);  // room for ".app"
        return text;
    }
    int pick(std::size_t low, std::size_t high) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(low, high)(random_));
    }
    std::string token() { return "soak-" + std::to_string(++tokenCount_); }
    std::map<std::string, std::string> origins_;  // token -> where it was made, for the report of a loss

    // Gives the item at `path` content: a file, a folder of files, or a link.
    void fill(const std::string& path, int kind) {
        if (kind == 0) {
            origins_[std::to_string(tokenCount_ + 1)] = path;
            writeToken(path, token(), static_cast<mode_t>(std::vector<int>{0600, 0644, 0755, 0444}[pick(0, 3)]));
        } else if (kind == 1) {
            writeToken(path + "/" + name("inner"), token(), 0644);
            writeToken(path + "/" + name("deep") + "/" + name("file"), token(), 0600);
        } else {
            fs::create_directories(fs::path(path).parent_path());
            std::string target = token();
            ::symlink(target.c_str(), path.c_str());
        }
    }

    void verify(const std::string& step, const std::set<std::string>& mayVanish, Counters& counters);

    std::string root_;
    std::mt19937_64 random_;
    long tokenCount_ = 0;
    std::set<std::string> expected_;   // tokens that must be found
    std::set<std::string> strangers_;  // tokens of items we never moved
    std::set<std::string> namedPlaces_;  // places named by "It could not reach the Trash" failures
};

void Soak::verify(const std::string& step, const std::set<std::string>& mayVanish, Counters& counters) {
    std::map<std::string, std::vector<std::string>> found;
    collectTokens(root_, found);
    for (const auto& entry : fs::directory_iterator("/var/tmp")) {
        if (entry.path().filename().string().rfind("Brightnook.", 0) == 0) collectTokens(entry.path(), found);
    }
    for (const auto& wanted : expected_) {
        auto it = found.find(wanted);
        if (it == found.end()) {
            if (mayVanish.count(wanted)) continue;
            bool stranger = strangers_.count(wanted) > 0;
            (stranger ? counters.wronglyDeleted : counters.lost)++;
            std::fprintf(stderr, "%s: %s %s (made at %s)\n", step.c_str(), stranger ? "wrongly deleted" : "lost",
                         wanted.c_str(), origins_[wanted.substr(5)].c_str());
            continue;
        }
        if (it->second.size() > 1) {
            counters.duplicated++;
            std::fprintf(stderr, "%s: duplicated %s\n", step.c_str(), wanted.c_str());
        }
        for (const auto& place : it->second) {
            if (place.rfind("/var/tmp/", 0) != 0) continue;
            bool named = false;
            for (const auto& here : namedPlaces_) named = named || place == here || place.rfind(here + "/", 0) == 0;
            if (!named) {
                counters.strandedUnnamed++;
                std::fprintf(stderr, "%s: stranded without a pointer: %s\n", step.c_str(), place.c_str());
            }
        }
    }
    std::set<std::string> still;
    for (const auto& wanted : expected_)
        if (found.count(wanted)) still.insert(wanted);
    expected_ = still;
}

void Soak::cycle(Counters& counters) {
    std::string base = root_ + "/cycle";
    fs::remove_all(base);
    for (const auto& entry : fs::directory_iterator(root_))
        if (entry.path().filename() == "data") fs::remove_all(entry.path());
    expected_.clear();
    strangers_.clear();
    namedPlaces_.clear();

    SystemPaths paths = SystemPaths::sandbox(base);
    bool realTrash = pick(0, 1) == 1;
    std::string homeTrash = root_ + "/data/Trash";
    if (realTrash) paths.trashOverride.reset();

    // A few apps, each with leftovers; sometimes one leftover shared by two apps.
    std::vector<RemovalRequest> requests;
    std::set<std::string> protectedPaths;
    const char* folders[] = {"Caches", "Preferences", "Logs", "Application Support", "LaunchAgents", "Containers"};
    int apps = pick(1, 3);
    std::optional<Leftover> shared;
    for (int a = 0; a < apps; ++a) {
        InstalledApp app;
        app.name = name("App" + std::to_string(a));
        app.url = appendingPath(paths.applicationRoots[0], app.name + ".app");
        app.bundleID = "com.example.app" + std::to_string(a);
        fill(app.url + "/Contents", 1);
        if (pick(0, 2) == 0) protectedPaths.insert(app.url);
        RemovalRequest request{app, 100, {}};
        int leftovers = pick(1, 5);
        for (int l = 0; l < leftovers; ++l) {
            std::string folder = paths.userLibrary() + "/" + folders[pick(0, 5)];
            std::string path = folder + "/" + name("left" + std::to_string(a) + "-" + std::to_string(l));
            fill(path, pick(0, 2));
            if (pick(0, 3) == 0) protectedPaths.insert(folder);
            std::optional<std::string> label;
            if (pick(0, 4) == 0) label = "com.example.job" + std::to_string(l);
            request.leftovers.push_back(Leftover(path, LeftoverCategory::caches, MatchConfidence::exact, {}, label, false));
            request.leftovers.back().size = 10;
        }
        if (shared) request.leftovers.push_back(*shared);
        else if (pick(0, 2) == 0) shared = request.leftovers.front();
        requests.push_back(std::move(request));
    }
    {
        std::map<std::string, std::vector<std::string>> found;
        collectTokens(base, found);
        for (const auto& [wanted, places] : found) expected_.insert(wanted);
    }

    auto runner = std::make_shared<SoakRunner>();
    RemoverEnvironment environment;
    environment.canWrite = [&protectedPaths](const std::string& path) {
        return !protectedPaths.count(cleanPath(path)) && ::access(path.c_str(), W_OK) == 0;
    };
    environment.launchControl = "/nonexistent/launchctl";
    environment.homeTrash = homeTrash;
    Remover remover(paths, runner, environment);

    auto chooseFailures = [&](const std::vector<std::string>& places) {
        int roll = pick(0, 9);
        runner->mode = roll == 0 ? SoakRunner::Mode::cancel : roll == 1 ? SoakRunner::Mode::fail : SoakRunner::Mode::shell;
        counters.cancelled += roll == 0;
        counters.scriptFailures += roll == 1;
        runner->readOnlyDuringRun.clear();
        if (!places.empty() && pick(0, 3) == 0) {
            runner->readOnlyDuringRun = places[static_cast<std::size_t>(pick(0, places.size() - 1))];
            counters.readOnlyInjected++;
        }
    };
    auto noteFailures = [&](const std::vector<RemovalFailure>& failures) {
        counters.failuresReported += static_cast<long>(failures.size());
        const std::string prefix = Remover::unreachedTrashReason("");
        for (const auto& failure : failures)
            if (failure.reason.rfind(prefix, 0) == 0) namedPlaces_.insert(failure.reason.substr(prefix.size()));
    };

    // Remove.
    std::vector<std::string> libraryFolders;
    for (const char* folder : folders) libraryFolders.push_back(paths.userLibrary() + "/" + folder);
    chooseFailures(libraryFolders);
    auto report = remover.remove(requests, {});
    runner->release();
    counters.removals++;
    counters.itemsMoved += static_cast<long>(report.records.size());
    noteFailures(report.failures);
    verify("remove", {}, counters);

    std::vector<RemovalRecord> records = report.records;
    // Sometimes the user empties part of the Trash and strangers take the names.
    for (auto& record : records) {
        if (pick(0, 7) != 0) continue;
        std::string place = record.carrier ? *record.carrier : record.trashed;
        std::map<std::string, std::vector<std::string>> inside;
        tokensAt(place, inside);
        fs::remove_all(place);
        for (const auto& [gone, places] : inside) expected_.erase(gone);
        std::string stranger = token();
        writeToken(record.trashed, stranger, 0644);
        expected_.insert(stranger);
        strangers_.insert(stranger);
        counters.strangers++;
    }

    // Put back some (with originals sometimes taken again), then delete the rest for good.
    std::vector<RemovalRecord> back, forGood;
    for (const auto& record : records) (pick(0, 1) ? back : forGood).push_back(record);
    for (const auto& record : back) {
        if (pick(0, 6) != 0) continue;
        std::string occupant = token();
        writeToken(record.original, occupant, 0644);
        expected_.insert(occupant);
        strangers_.insert(occupant);
        counters.occupiedInjected++;
    }
    std::vector<std::string> destinations;
    for (const auto& record : back) destinations.push_back(deletingLastComponent(record.original));
    chooseFailures(destinations);
    auto restoreFailures = remover.restore(back);
    runner->release();
    counters.restores++;
    counters.itemsPutBack += static_cast<long>(back.size() - restoreFailures.size());
    noteFailures(restoreFailures);
    verify("put back", {}, counters);

    // Tokens of the records deleted for good may vanish; nothing else.
    std::set<std::string> mayVanish;
    for (const auto& record : forGood) {
        std::map<std::string, std::vector<std::string>> inside;
        tokensAt(record.carrier ? *record.carrier : record.trashed, inside);
        for (const auto& [candidate, places] : inside)
            if (!strangers_.count(candidate)) mayVanish.insert(candidate);
    }
    chooseFailures({});
    auto purgeFailures = remover.purge(forGood);
    runner->release();
    counters.purges++;
    counters.itemsDeleted += static_cast<long>(forGood.size() - purgeFailures.size());
    noteFailures(purgeFailures);
    verify("delete for good", mayVanish, counters);

    // Work folders named in failures are ours to clear before the next cycle.
    for (const auto& entry : fs::directory_iterator("/var/tmp")) {
        if (entry.path().filename().string().rfind("Brightnook.", 0) != 0) continue;
        std::map<std::string, std::vector<std::string>> inside;
        collectTokens(entry.path(), inside);
        bool ours = false;
        for (const auto& [candidate, places] : inside) ours = ours || expected_.count(candidate);
        if (ours) fs::remove_all(entry.path());
    }
    counters.cycles++;
}

}  // namespace

int main(int argc, char** argv) {
    long cycles = 200;
    std::uint64_t seed = 1;
    std::string root;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--cycles") cycles = std::atol(argv[i + 1]);
        else if (option == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--root") root = argv[i + 1];
    }
    bool madeRoot = root.empty();
    if (madeRoot) {
        char pattern[] = "/tmp/brightnook-soak.XXXXXX";
        if (!::mkdtemp(pattern)) return 2;
        root = pattern;
    }

    Counters counters;
    Soak soak(root, seed);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < cycles; ++i) soak.cycle(counters);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (madeRoot) fs::remove_all(root);

    std::printf("cycles %ld (seed %llu, %.1f s)\n", counters.cycles, static_cast<unsigned long long>(seed), seconds);
    std::printf("removals %ld, put-backs %ld, deletions for good %ld\n", counters.removals, counters.restores,
                counters.purges);
    std::printf("items moved %ld, put back %ld, deleted for good %ld, failures reported %ld\n", counters.itemsMoved,
                counters.itemsPutBack, counters.itemsDeleted, counters.failuresReported);
    std::printf("injected: cancelled %ld, failed scripts %ld, read-only folders %ld, taken originals %ld, "
                "strangers in the Trash %ld\n",
                counters.cancelled, counters.scriptFailures, counters.readOnlyInjected, counters.occupiedInjected,
                counters.strangers);
    std::printf("lost %ld, wrongly deleted %ld, duplicated %ld, stranded without a pointer %ld\n", counters.lost,
                counters.wronglyDeleted, counters.duplicated, counters.strandedUnnamed);
    return counters.lost + counters.wronglyDeleted + counters.duplicated + counters.strandedUnnamed == 0 ? 0 : 1;
}
