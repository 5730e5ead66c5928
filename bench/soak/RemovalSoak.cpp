// Removal soak: many random cycles of remove, put back and delete for good over
// generated trees with hostile names, with injected failures (cancelled prompt,
// failed script, a folder made read-only while a script runs, originals taken
// again, items emptied from the Trash and replaced by same-named strangers),
// kills at random points of a step, and homes and applications on volumes of
// their own with the engine running as an ordinary user.
//
// Every file holds a unique token (every link points at one), so after each
// step the whole sandbox with its Trashes is searched. Each token must be in
// exactly one place: where it was made, or inside a Trash's files/ entry whose
// info file names where it came from (the Trash override, which keeps no info
// files, counts as a Trash). A token may vanish only when delete for good took
// its record. Anything else missing is lost; a stranger that vanished was
// wrongly deleted; a token in a Trash entry without an info file is stranded.
//
//   removal_soak [--cycles N] [--seconds T] [--seed S] [--root DIR]
//                [--kills] [--kill-every N] [--kills-after-hold] [--volumes] [--volume-every N]
//
// --kills    one cycle in three (--kill-every N: one in N) runs one of its
//            steps in a forked child that is killed with SIGKILL before its
//            script, while handing the script to the shell (the engine alone
//            dies; the shell runs the part it got), while the script runs,
//            right after it, right after root took a carrier (the script kills
//            engine and shell together), or at a random moment; the cycle ends
//            with the check after the kill, and again after the next start
//            (Remover::settle) has settled what the kill left.
// --kills-after-hold
//            every kill of a put back or a delete for good lands right after
//            root took a carrier.
// --volumes  one cycle in two (--volume-every N: one in N) puts the home and
//            the applications on tmpfs volumes of their own (needs root: the
//            soak makes a private mount namespace) and runs the engine as uid
//            65534 with root as its saved user id; its administrator scripts
//            take root back. One volume cycle in two makes one Library folder
//            a bind mount (of itself, so a rename out of it fails with EXDEV),
//            and one in four makes a folder items go back to one just before
//            the put back.

#include "core/platform/Trash.h"
#include "core/removal/Remover.h"
#include "core/removal/RootScript.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/fs.h>
#include <map>
#include <poll.h>
#include <random>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brightnook;
namespace fs = std::filesystem;

namespace {

// The ordinary user of the cycles on volumes of their own.
constexpr uid_t userID = 65534;
constexpr gid_t groupID = 65534;
constexpr std::string_view carrierSuffix = " (from Brightnook)";

const std::vector<std::string> hostileParts = {
    "it's", "\"q\"", "$(touch pwned)", "`id`", "line\nbreak", "-rf",     "--", "\xff\xfe", "caf\xC3\xA9", "a b",
    "*?[",  ";|&",   "back\\slash",    "~",    ".hidden",     "trail\n",
};

enum class Step { remove, restore, purge };
constexpr const char* stepNames[] = {"remove", "put back", "delete for good"};

enum class KillPoint { none, beforeScript, cutScript, duringScript, afterScript, randomMoment, afterHold };
constexpr const char* killPointNames[] = {"none",
                                          "before the script",
                                          "while handing the script over (engine only)",
                                          "while the script runs",
                                          "right after the script",
                                          "at a random moment",
                                          "right after root took a carrier (engine and script)"};

// How far a step got. A forked step writes it to memory it shares with the
// soak, so that after a kill the soak knows where the kill landed.
enum Phase : int {
    phaseStarted,
    phaseAtPrompt,
    phaseScriptCut,
    phaseScriptRunning,
    phaseScriptDone,
    phaseFinished,
    phaseCount
};
constexpr const char* phaseNames[] = {"before any script",
                                      "at the prompt (carriers ready, script not started)",
                                      "handing the script over (the shell ran the part it got)",
                                      "while the script ran",
                                      "after the script",
                                      "none: the step ended first"};

// What kills leave in a Trash that holds no token: harmless, counted to show it.
struct Leftovers {
    long orphanInfo = 0;         // info files without their files/ entry
    long entriesWithoutInfo = 0; // files/ entries without an info file (empty: a token there is stranded)
    long emptyCarriers = 0;
    long rootOwned = 0;    // trash folders and entries still root's in a user's trash (volume cycles)
    long heldCarriers = 0; // carriers in a user's trash that root took and has not handed back
};

struct Counters {
    long cycles = 0, overrideCycles = 0, desktopCycles = 0, volumeCycles = 0;
    long removals = 0, restores = 0, purges = 0, scripts = 0;
    long itemsMoved = 0, itemsPutBack = 0, itemsDeleted = 0, failuresReported = 0;
    long itemsToVolumeTrash = 0, trashesMadeByScript = 0, trashesLeftToRoot = 0;
    long boundBeforeRemoval = 0, boundBeforePutBack = 0, crossMountFailures = 0, temporaryTrashesLeft = 0;
    long cancelled = 0, scriptFailures = 0, readOnlyInjected = 0, occupiedInjected = 0, strangers = 0;
    long kills[3][phaseCount] = {};
    long killsAfterHold = 0; // steps whose script killed them right after root took a carrier
    long settles = 0;        // "next starts" run after a kill
    long lost = 0, wronglyDeleted = 0, duplicated = 0, stranded = 0, mismatched = 0, misplaced = 0;
    // Items in a trash of the user's that is still root's (and private): in the
    // Trash with their info file, but out of the user's sight. By where the kill landed.
    long closedToUser[phaseCount + 1] = {};             // the last: cycles without a kill
    Leftovers afterKills, otherCycles, rightAfterKills; // the last: before the next start settles

    long faults() const { return lost + wronglyDeleted + duplicated + stranded + mismatched + misplaced; }
};

std::vector<gid_t> rootGroups;

// The engine of a cycle on volumes of its own runs as the ordinary user with
// root as its saved user id: the administrator's shell takes root back, and so
// does the soak between steps.
void becomeUser() {
    gid_t group = groupID;
    if (::setgroups(1, &group) != 0 || ::setresgid(groupID, groupID, 0) != 0 || ::setresuid(userID, userID, 0) != 0) {
        std::perror("becoming the user");
        std::abort();
    }
}

void becomeRoot() {
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
        ::setgroups(rootGroups.size(), rootGroups.data()) != 0) {
        std::perror("becoming root again");
        std::abort();
    }
}

class UserScope {
public:
    explicit UserScope(bool active) : active_(active) {
        if (active_) becomeUser();
    }
    ~UserScope() {
        if (active_) becomeRoot();
    }
    UserScope(const UserScope&) = delete;
    UserScope& operator=(const UserScope&) = delete;

private:
    bool active_;
};

// Root for what the soak does to the tree while the engine runs as the user.
class RootForAMoment {
public:
    RootForAMoment() : was_(::geteuid()) {
        if (was_ != 0 && ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) std::abort();
    }
    ~RootForAMoment() {
        if (was_ != 0 && ::setresuid(static_cast<uid_t>(-1), was_, static_cast<uid_t>(-1)) != 0) std::abort();
    }
    RootForAMoment(const RootForAMoment&) = delete;
    RootForAMoment& operator=(const RootForAMoment&) = delete;

private:
    uid_t was_;
};

bool setImmutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = false;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
    }
    ::close(fd);
    return done;
}

// Makes a folder read-only for everyone, root included where the file system
// allows (the immutable flag); else by its mode. Undone with release(), which
// a soak that lost the holder to a kill calls itself.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {
        RootForAMoment root;
        if (!setImmutable(path_, true)) ::chmod(path_.c_str(), 0555);
    }
    ~ReadOnlyFolder() {
        RootForAMoment root;
        release(path_, mode_);
    }
    static void release(const std::string& path, mode_t mode) {
        setImmutable(path, false);
        ::chmod(path.c_str(), mode);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string path_;
    mode_t mode_;
};

// Waits up to `delay` for the process to end; true when it did.
bool endsWithin(pid_t pid, std::chrono::microseconds delay) {
    timespec timeout{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        ::nanosleep(&timeout, nullptr);
        return false;
    }
    pollfd wanted{fd, POLLIN, 0};
    int ready = ::ppoll(&wanted, 1, &timeout, nullptr);
    ::close(fd);
    return ready > 0;
}

// Ends the process group of a forked step, the script's shell and its
// programs included (root's, hence root for a moment), this process last.
[[noreturn]] void killStepGroup() {
    if (::geteuid() != 0) ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
    ::kill(0, SIGKILL);
    for (;;) ::pause();
}

// Runs scripts with /bin/sh, as root again when the engine runs as the user
// (the shell takes back the saved user id), or plays a cancelled or failed
// prompt; before a script runs it may make one folder read-only. In a forked
// step it kills the step at its kill point.
class SoakRunner final : public PrivilegedRunner {
public:
    enum class Mode { shell, cancel, fail };
    Mode mode = Mode::shell;
    bool asRoot = false;
    std::string readOnlyDuringRun; // empty: none
    mode_t readOnlyMode = 0755;
    KillPoint killPoint = KillPoint::none;
    std::chrono::microseconds killDelay{0};
    double cutAt = 0;       // cutScript: where the script is cut, as a share of its length
    bool cutAtWord = false; // ... moved on to the end of the next quoted word
    std::string scriptFile; // each script is kept here, for the report of a fault
    std::string holdMark;   // made by a script killed right after root took a carrier
    volatile int* phase = nullptr;
    mutable long runs = 0;
    mutable double scriptSeconds = 0; // measured outside forked steps
    mutable long scriptsTimed = 0;
    mutable std::vector<std::unique_ptr<ReadOnlyFolder>> held;

    std::optional<PrivilegeError> run(const std::string& script, const std::string&) const override {
        ++runs;
        *phase = phaseAtPrompt;
        keep(script);
        if (!readOnlyDuringRun.empty())
            held.push_back(std::make_unique<ReadOnlyFolder>(readOnlyDuringRun, readOnlyMode));
        if (killPoint == KillPoint::beforeScript) killStepGroup();
        if (mode == Mode::cancel) return PrivilegeError::cancelled();
        if (mode == Mode::fail) return PrivilegeError::failed("injected failure\n");
        auto start = std::chrono::steady_clock::now();
        auto result = runShell(script);
        if (killPoint == KillPoint::none) {
            scriptSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++scriptsTimed;
        }
        return result;
    }
    void release() const { held.clear(); }

private:
    void keep(const std::string& script) const {
        if (scriptFile.empty()) return;
        RootForAMoment root;
        int fd = ::open(scriptFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (::write(fd, script.data(), script.size()) < 0) std::perror("keeping the script");
        ::close(fd);
    }

    std::optional<PrivilegeError> runShell(const std::string& script) const {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return PrivilegeError::failed("no pipe");
        int output = ::memfd_create("soak-script-output", MFD_CLOEXEC);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(input[0], 0);
            if (output >= 0) {
                ::dup2(output, 1);
                ::dup2(output, 2);
            }
            ::signal(SIGPIPE, SIG_DFL);
            if (asRoot && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)) ::_exit(127);
            ::execl("/bin/sh", "sh", "-s", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        std::string sent = script;
        if (killPoint == KillPoint::afterHold) {
            // The script kills the step (engine and shell) the moment root has
            // taken the first carrier.
            for (std::size_t at = 0; (at = sent.find("hold 3 && ident", at)) != std::string::npos;) {
                const std::string killing =
                    "hold 3 && { : > " + RootScript::quote(holdMark) + "; kill -9 0; } && ident";
                sent.replace(at, 15, killing);
                at += killing.size();
            }
        }
        std::size_t length = sent.size();
        if (killPoint == KillPoint::cutScript) {
            length = static_cast<std::size_t>(cutAt * static_cast<double>(script.size()));
            std::size_t word = sent.find("' ", length);
            if (cutAtWord && word != std::string::npos) length = word + 1;
        }
        *phase = killPoint == KillPoint::cutScript ? phaseScriptCut : phaseScriptRunning;
        std::size_t done = 0;
        while (pid > 0 && done < length) {
            ssize_t n = ::write(input[1], sent.data() + done, length - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (killPoint == KillPoint::cutScript) {
            // The engine dies while handing the script over; the shell, which is
            // not in its power, runs what it got (the kill closes the pipe).
            ::kill(::getpid(), SIGKILL);
            for (;;) ::pause();
        }
        ::close(input[1]);
        if (pid > 0 && killPoint == KillPoint::duringScript && !endsWithin(pid, killDelay)) killStepGroup();
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
        *phase = phaseScriptDone;
        // A script that ended before its kill came is killed right after.
        if (killPoint == KillPoint::afterScript || killPoint == KillPoint::duringScript ||
            killPoint == KillPoint::afterHold)
            killStepGroup();
        std::string text;
        if (output >= 0) {
            char buffer[4096];
            ssize_t n = ::pread(output, buffer, sizeof buffer, 0);
            if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
            ::close(output);
        }
        if (pid < 0) return PrivilegeError::failed("no shell");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        return PrivilegeError::failed(text.empty() ? "status " + std::to_string(status) : text);
    }
};

void writeToken(const std::string& path, const std::string& token, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return;
    if (::write(fd, token.data(), token.size()) < 0) std::perror("write");
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
bool existsOrIsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) return names;
    while (dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(handle);
    return names;
}

// Something outside the engine puts a token at `path`: it and the folders made
// for it belong to the owner of the nearest folder above that exists.
void placeStranger(const std::string& path, const std::string& token) {
    std::vector<std::string> missing;
    std::string up = parentOf(path);
    while (!existsOrIsLink(up)) {
        missing.push_back(up);
        up = parentOf(up);
    }
    struct stat owner {};
    ::lstat(up.c_str(), &owner);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        ::mkdir(it->c_str(), 0755);
        ::lchown(it->c_str(), owner.st_uid, owner.st_gid);
    }
    writeToken(path, token, 0644);
    ::lchown(path.c_str(), owner.st_uid, owner.st_gid);
}

// Gives a tree to the user, except the folders in `keep` and all they hold.
void giveToUser(const std::string& path, const std::set<std::string>& keep) {
    if (keep.count(path)) return;
    ::lchown(path.c_str(), userID, groupID);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (const auto& name : namesIn(path)) giveToUser(path + "/" + name, keep);
}

// True when the calling user cannot delete the tree alone: a folder in it that
// holds something is not the user's to write.
bool needsRootToDelete(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    auto names = namesIn(path);
    if (!names.empty() && ::access(path.c_str(), W_OK | X_OK) != 0) return true;
    for (const auto& name : names)
        if (needsRootToDelete(path + "/" + name)) return true;
    return false;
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
    for (const auto& name : namesIn(folder)) tokensAt(folder + "/" + name, found);
}

// What a forked step shares with the soak: how far it got, and when its work
// began and ended (steady clock, nanoseconds), to aim later kills. A forked
// step works slower than one in this process (its first writes copy pages).
struct StepProgress {
    volatile int phase;
    volatile std::int64_t began;
    volatile std::int64_t ended;
};

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where a forked step dies. Drawn at the start of the cycle; the point is
// settled when the step comes, for a step that runs no script has only random
// moments to die at (counted from when its work begins).
struct KillPlan {
    Step step = Step::remove;
    KillPoint point = KillPoint::none;
    double delayShare = 0; // the delay as a share of the script's (or the step's) usual time
    std::chrono::microseconds delay{0};
    double cutAt = 0;
    bool cutAtWord = false;
};

class Soak {
public:
    Soak(std::string root, std::uint64_t seed, int killEvery, int volumeEvery, bool afterHoldOnly)
        : root_(std::move(root)),
          seed_(seed),
          random_(seed),
          killEvery_(killEvery),
          volumeEvery_(volumeEvery),
          afterHoldOnly_(afterHoldOnly) {
        void* shared = ::mmap(nullptr, sizeof(StepProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) std::abort();
        progress_ = static_cast<StepProgress*>(shared);
        phase_ = &progress_->phase;
        runner_ = std::make_shared<SoakRunner>();
        runner_->phase = phase_;
        runner_->holdMark = root_ + "/held-mark";
    }

    void cycle(Counters& counters, long index);
    void clear();

private:
    std::string name(const std::string& base) {
        std::string text = base;
        int parts = pick(0, 3);
        for (int i = 0; i < parts; ++i)
            text += " " + hostileParts[static_cast<std::size_t>(pick(0, hostileParts.size() - 1))];
        if (pick(0, 9) == 0) text += std::string(static_cast<std::size_t>(pick(200, 250)), 'x');
        if (text.size() > 250) text.resize(250); // room for ".app"
        return text;
    }
    int pick(std::size_t low, std::size_t high) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(low, high)(random_));
    }
    std::string token() { return "soak-" + std::to_string(++tokenCount_); }

    // Gives the item at `path` content: a file, a folder of files, or a link.
    void fill(const std::string& path, int kind) {
        if (kind == 0) {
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

    // Runs a step in this process (as the user in a volume cycle), timing it.
    void runStep(Step step, const std::function<void()>& body);
    // Runs the step in a forked child killed at the plan's point.
    void runKilled(const KillPlan& plan, bool scripted, const std::function<void()>& body, Counters& counters);
    std::chrono::microseconds stepTime(Step step, bool scripted) const;

    void verify(const std::string& step, const std::set<std::string>& mayVanish, Counters& counters);
    void checkPlace(const std::string& step, const std::string& wanted, const std::string& place, Counters& counters);
    std::optional<std::string> trashHolding(const std::string& place) const;
    void countLeftovers(Leftovers& into, bool tell = false) const;
    void describeFault(const std::string& step);
    void releaseReadOnly();

    std::string root_;
    std::uint64_t seed_;
    std::mt19937_64 random_;
    int killEvery_, volumeEvery_; // 0: never
    bool afterHoldOnly_;          // every kill of a put back or a delete for good right after root took a carrier
    long tokenCount_ = 0;
    long index_ = 0;
    std::shared_ptr<SoakRunner> runner_;
    StepProgress* progress_ = nullptr;
    volatile int* phase_ = nullptr;
    double stepSeconds_[3][2] = {}; // by step, and whether it ran a script
    long stepsTimed_[3][2] = {};
    double forkedSeconds_[3][2] = {}; // the work of forked steps that ended before their kill
    long forkedTimed_[3][2] = {};

    // This cycle.
    std::string base_, layout_, volume_;
    bool onVolumes_ = false;
    std::optional<KillPlan> kill_;
    int landed_ = phaseStarted;
    std::map<std::string, std::string> made_; // token -> the place it was made
    std::set<std::string> expected_;          // tokens that must be found
    std::set<std::string> strangers_;         // tokens of items we never moved
    std::vector<std::string> trashes_;        // the trash folders of the cycle (not the override)
    std::optional<std::string> override_;
    std::map<std::string, mode_t> readOnly_; // folders made read-only in this cycle, with their modes
    std::vector<std::string> bound_;         // folders made bind mounts in this cycle
};

// The usual time of a step's work: as the steps in this process take it, or
// half again what forked steps that ended first took (those are the quicker ones).
std::chrono::microseconds Soak::stepTime(Step step, bool scripted) const {
    auto at = static_cast<std::size_t>(step);
    double seconds =
        stepsTimed_[at][scripted] ? stepSeconds_[at][scripted] / static_cast<double>(stepsTimed_[at][scripted]) : 0.03;
    if (forkedTimed_[at][scripted])
        seconds =
            std::max(seconds, 1.5 * forkedSeconds_[at][scripted] / static_cast<double>(forkedTimed_[at][scripted]));
    return std::chrono::microseconds(static_cast<long>(seconds * 1e6));
}

void Soak::runStep(Step step, const std::function<void()>& body) {
    *phase_ = phaseStarted;
    long runsBefore = runner_->runs;
    auto start = std::chrono::steady_clock::now();
    {
        UserScope user(onVolumes_);
        body();
    }
    auto at = static_cast<std::size_t>(step);
    bool scripted = runner_->runs > runsBefore;
    stepSeconds_[at][scripted] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++stepsTimed_[at][scripted];
}

void Soak::runKilled(const KillPlan& plan, bool scripted, const std::function<void()>& body, Counters& counters) {
    *phase_ = phaseStarted;
    progress_->began = 0;
    progress_->ended = 0;
    runner_->killPoint = plan.point;
    runner_->killDelay = plan.delay;
    runner_->cutAt = plan.cutAt;
    runner_->cutAtWord = plan.cutAtWord;
    std::fflush(stdout);
    std::fflush(stderr);
    // The child says on this pipe when its work begins; random moments count from there.
    int begun[2];
    if (::pipe2(begun, O_CLOEXEC) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::close(begun[0]);
        ::setpgid(0, 0);
        if (onVolumes_) becomeUser();
        progress_->began = steadyNow();
        if (::write(begun[1], "b", 1) != 1) ::_exit(3);
        body();
        progress_->ended = steadyNow();
        *phase_ = phaseFinished;
        ::_exit(0);
    }
    ::setpgid(pid, pid);
    ::close(begun[1]);
    char signal = 0;
    bool working = ::read(begun[0], &signal, 1) == 1; // end of file: the child died first
    ::close(begun[0]);
    if (plan.point == KillPoint::randomMoment && working && !endsWithin(pid, plan.delay)) ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The soak is a subreaper: whatever of the step outlived it comes back here.
    while (::waitpid(-1, nullptr, 0) > 0) {}
    runner_->killPoint = KillPoint::none;
    landed_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? *phase_ : phaseFinished;
    if (progress_->began && progress_->ended) {
        auto at = static_cast<std::size_t>(plan.step);
        forkedSeconds_[at][scripted] += static_cast<double>(progress_->ended - progress_->began) * 1e-9;
        ++forkedTimed_[at][scripted];
    }

    counters.kills[static_cast<std::size_t>(plan.step)][landed_]++;
    // The folder the child made read-only stays so until the soak releases it.
    releaseReadOnly();
}

void Soak::releaseReadOnly() {
    runner_->release();
    for (const auto& [path, mode] : readOnly_) ReadOnlyFolder::release(path, mode);
    readOnly_.clear();
}

std::optional<std::string> Soak::trashHolding(const std::string& place) const {
    for (const auto& trash : trashes_)
        if (isInside(place, trash)) return trash;
    // Any other folder that looks like a trash counts as one (and must keep info files).
    std::size_t at = root_.size();
    while (at < place.size()) {
        std::size_t next = place.find('/', at + 1);
        if (next == std::string::npos) break;
        std::string part = place.substr(at + 1, next - at - 1);
        if (part.rfind(".Trash-", 0) == 0) return place.substr(0, next);
        if (part == ".Trash") {
            std::size_t after = place.find('/', next + 1);
            if (after != std::string::npos) return place.substr(0, after);
        }
        at = next;
    }
    return std::nullopt;
}

void Soak::checkPlace(const std::string& step, const std::string& wanted, const std::string& place,
                      Counters& counters) {
    const std::string& made = made_[wanted];
    bool stranger = strangers_.count(wanted) > 0;
    auto fault = [&](long& counter, const char* what, const std::string& detail) {
        counter++;
        std::fprintf(stderr, "cycle %ld, %s: %s %s at %s (made at %s)%s\n", index_, step.c_str(), what, wanted.c_str(),
                     place.c_str(), made.c_str(), detail.c_str());
    };
    if (override_ && isInside(place, *override_)) {
        if (stranger && place != made) fault(counters.misplaced, "stranger moved:", "");
        return;
    }
    auto trash = trashHolding(place);
    if (!trash) {
        if (place != made) fault(counters.misplaced, stranger ? "stranger moved:" : "misplaced:", "");
        return;
    }
    std::string rest = place.substr(trash->size() + 1);
    if (rest.rfind("files/", 0) != 0) {
        fault(counters.stranded, "stranded:", " (in the trash, outside files/)");
        return;
    }
    std::string entryAndBelow = rest.substr(6);
    std::size_t slash = entryAndBelow.find('/');
    std::string entry = entryAndBelow.substr(0, slash);
    std::string below = slash == std::string::npos ? "" : entryAndBelow.substr(slash);
    std::string info = *trash + "/info/" + entry + ".trashinfo";
    struct stat st {};
    if (::lstat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fault(counters.stranded, "stranded:", " (no info file)");
        return;
    }
    if (stranger) {
        if (place != made) fault(counters.misplaced, "stranger moved:", "");
        return;
    }
    // The info file must name where it came from: the item itself, or for a
    // carrier "<folder>/<name> (from Brightnook)" with the item inside it.
    auto origin = platform::Trash::originOf(*trash + "/files/" + entry);
    std::string implied;
    if (origin) {
        bool carrier = nameOf(*origin).ends_with(carrierSuffix) && nameOf(*origin).size() > carrierSuffix.size();
        implied = (carrier ? parentOf(*origin) : *origin) + below;
    }
    if (!origin || implied != made)
        fault(counters.mismatched,
              "info file names another place:", " (it names " + (origin ? *origin : "nothing") + ")");
    if (onVolumes_) {
        struct stat folder {
        }, files{};
        bool closed = ::lstat(trash->c_str(), &folder) != 0 || folder.st_uid != userID ||
            ::lstat((*trash + "/files").c_str(), &files) != 0 || files.st_uid != userID;
        if (closed) counters.closedToUser[kill_ ? landed_ : phaseCount]++;
    }
}

void Soak::verify(const std::string& step, const std::set<std::string>& mayVanish, Counters& counters) {
    long before = counters.faults();
    long closedBefore = 0;
    for (long count : counters.closedToUser) closedBefore += count;
    std::map<std::string, std::vector<std::string>> found;
    collectTokens(root_, found);
    for (const auto& wanted : expected_) {
        auto it = found.find(wanted);
        if (it == found.end()) {
            if (mayVanish.count(wanted)) continue;
            bool stranger = strangers_.count(wanted) > 0;
            (stranger ? counters.wronglyDeleted : counters.lost)++;
            std::fprintf(stderr, "cycle %ld, %s: %s %s (made at %s)\n", index_, step.c_str(),
                         stranger ? "wrongly deleted" : "lost", wanted.c_str(), made_[wanted].c_str());
            continue;
        }
        if (it->second.size() > 1) {
            counters.duplicated++;
            std::fprintf(stderr, "cycle %ld, %s: duplicated %s\n", index_, step.c_str(), wanted.c_str());
        }
        for (const auto& place : it->second) checkPlace(step, wanted, place, counters);
    }
    std::set<std::string> still;
    for (const auto& wanted : expected_)
        if (found.count(wanted)) still.insert(wanted);
    expected_ = still;
    if (counters.faults() > before) describeFault(step);
    long closed = -closedBefore;
    for (long count : counters.closedToUser) closed += count;
    if (closed > 0)
        std::fprintf(stderr,
                     "cycle %ld, %s: %ld items in a trash of the user's that is still root's (kill landed %s)\n",
                     index_, step.c_str(), closed, kill_ ? phaseNames[landed_] : "nowhere: no kill");
}

// Enough to reproduce a fault: the seed and cycle, the layout, the kill, and
// the scripts of the cycle kept beside the report.
void Soak::describeFault(const std::string& step) {
    std::fprintf(stderr, "  fault in cycle %ld (seed %llu, rerun with --cycles %ld), step %s, layout %s", index_,
                 static_cast<unsigned long long>(seed_), index_ + 1, step.c_str(), layout_.c_str());
    if (kill_)
        std::fprintf(stderr, ", killed in %s %s, landed %s", stepNames[static_cast<int>(kill_->step)],
                     killPointNames[static_cast<int>(kill_->point)], phaseNames[landed_]);
    std::fprintf(stderr, "\n");
    std::string keep = "/tmp/brightnook-soak-faults";
    std::error_code ignored;
    fs::create_directories(keep, ignored);
    for (const auto& name : namesIn(root_)) {
        if (name.rfind("script-", 0) != 0) continue;
        std::string copy = keep + "/seed" + std::to_string(seed_) + "-cycle" + std::to_string(index_) + "-" + name;
        fs::copy_file(root_ + "/" + name, copy, fs::copy_options::overwrite_existing, ignored);
        std::fprintf(stderr, "  script kept: %s\n", copy.c_str());
    }
}

void Soak::countLeftovers(Leftovers& into, bool tell) const {
    auto say = [&](const char* what, const std::string& path) {
        if (tell)
            std::fprintf(stderr, "cycle %ld, after the next start (killed in %s %s, landed %s): %s %s\n", index_,
                         stepNames[static_cast<int>(kill_->step)], killPointNames[static_cast<int>(kill_->point)],
                         phaseNames[landed_], what, path.c_str());
    };
    for (const auto& trash : trashes_) {
        if (!existsOrIsLink(trash)) continue;
        for (const auto& name : namesIn(trash + "/info")) {
            if (!name.ends_with(".trashinfo")) continue;
            if (!existsOrIsLink(trash + "/files/" + name.substr(0, name.size() - 10))) {
                into.orphanInfo++;
                say("info file without entry", trash + "/info/" + name);
            }
        }
        for (const auto& name : namesIn(trash + "/files")) {
            if (!existsOrIsLink(trash + "/info/" + name + ".trashinfo")) into.entriesWithoutInfo++;
            std::error_code error;
            if (name.find(carrierSuffix) != std::string::npos && fs::is_empty(trash + "/files/" + name, error)) {
                into.emptyCarriers++;
                say("empty carrier", trash + "/files/" + name);
            }
            // A carrier root took notes so inside itself (the soak looks in as root).
            for (const auto& inner : namesIn(trash + "/files/" + name))
                if (inner.rfind(".held-by-brightnook=", 0) == 0) {
                    into.heldCarriers++;
                    say("carrier root holds", trash + "/files/" + name);
                }
        }
        if (!onVolumes_) continue;
        std::vector<std::string> owned{trash, trash + "/files", trash + "/info"};
        for (const auto& name : namesIn(trash + "/files")) owned.push_back(trash + "/files/" + name);
        for (const auto& name : namesIn(trash + "/info")) owned.push_back(trash + "/info/" + name);
        for (const auto& path : owned) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && st.st_uid == 0) {
                into.rootOwned++;
                say("root's", path);
            }
        }
    }
}

void Soak::clear() {
    releaseReadOnly();
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    bound_.clear();
    std::string base = root_ + "/cycle";
    ::umount2((base + "/home").c_str(), MNT_DETACH);
    ::umount2((base + "/volume").c_str(), MNT_DETACH);
    std::error_code error;
    fs::remove_all(base, error);
    if (error) std::fprintf(stderr, "clearing %s: %s\n", base.c_str(), error.message().c_str());
    fs::remove_all(root_ + "/data", error);
    for (const auto& name : namesIn(root_))
        if (name.rfind("script-", 0) == 0) ::unlink((root_ + "/" + name).c_str());
}

void Soak::cycle(Counters& counters, long index) {
    index_ = index;
    clear();
    expected_.clear();
    strangers_.clear();
    made_.clear();
    trashes_.clear();
    kill_.reset();
    landed_ = phaseStarted;
    base_ = root_ + "/cycle";
    fs::create_directories(base_);
    ::chmod(base_.c_str(), 0755);

    SystemPaths paths = SystemPaths::sandbox(base_);
    std::string homeTrash = root_ + "/data/Trash";
    onVolumes_ = volumeEvery_ > 0 && pick(1, static_cast<std::size_t>(volumeEvery_)) == 1;
    int volumeKind = 0;
    bool appsFolderProtected = false;
    if (onVolumes_) {
        // The home and the applications each on a tmpfs of their own. The
        // volume's top folder is root's (the user may not make $top/.Trash-$uid,
        // so the script does), or root's with a shared sticky .Trash, or the user's.
        volume_ = base_ + "/volume";
        paths.home = base_ + "/home";
        paths.applicationRoots = {volume_ + "/Applications"};
        paths.trashOverride.reset();
        homeTrash = paths.home + "/.local/share/Trash";
        volumeKind = pick(0, 3);
        fs::create_directories(paths.home);
        fs::create_directories(volume_);
        std::string userOptions =
            "size=32m,mode=0755,uid=" + std::to_string(userID) + ",gid=" + std::to_string(groupID);
        if (::mount("tmpfs", paths.home.c_str(), "tmpfs", 0, userOptions.c_str()) != 0 ||
            ::mount("tmpfs", volume_.c_str(), "tmpfs", 0,
                    volumeKind == 3 ? userOptions.c_str() : "size=32m,mode=0755") != 0) {
            std::perror("mounting the volumes");
            std::exit(2);
        }
        if (volumeKind == 2) {
            ::mkdir((volume_ + "/.Trash").c_str(), 0700);
            ::chmod((volume_ + "/.Trash").c_str(), 01777);
        }
        appsFolderProtected = pick(0, 2) != 0;
        trashes_ = {homeTrash, volume_ + "/.Trash-" + std::to_string(userID),
                    volume_ + "/.Trash/" + std::to_string(userID)};
        layout_ = "volumes (top folder " +
            std::string(volumeKind == 3       ? "the user's"
                            : volumeKind == 2 ? "root's with a shared .Trash"
                                              : "root's") +
            ", Applications " + (appsFolderProtected ? "root's" : "the user's") + ")";
        counters.volumeCycles++;
    } else if (pick(0, 1) == 1) {
        paths.trashOverride.reset();
        trashes_ = {homeTrash};
        layout_ = "desktop Trash";
        counters.desktopCycles++;
    } else {
        layout_ = "Trash override";
        counters.overrideCycles++;
    }
    override_ = paths.trashOverride;
    // The app's own state lives where it does on a real system, in the user's
    // data folder (Library folders of the sandbox may be root's).
    paths.dataFolder = paths.home + "/.local/share/brightnook";

    // A few apps, each with leftovers; sometimes one leftover shared by two apps.
    std::vector<RemovalRequest> requests;
    std::set<std::string> protectedPaths;
    const char* folders[] = {"Caches", "Preferences", "Logs", "Application Support", "LaunchAgents", "Containers"};
    int apps = pick(1, 3);
    std::optional<Leftover> shared;
    std::set<std::string> rootsApps;
    for (int a = 0; a < apps; ++a) {
        InstalledApp app;
        app.name = name("App" + std::to_string(a));
        app.url = appendingPath(paths.applicationRoots[0], app.name + ".app");
        app.bundleID = "com.example.app" + std::to_string(a);
        fill(app.url + "/Contents", 1);
        if (!onVolumes_ && pick(0, 2) == 0) protectedPaths.insert(app.url);
        if (onVolumes_ && (appsFolderProtected ? pick(0, 1) == 0 : pick(0, 2) == 0)) rootsApps.insert(app.url);
        RemovalRequest request{app, 100, {}};
        int leftovers = pick(1, 5);
        for (int l = 0; l < leftovers; ++l) {
            std::string folder = paths.userLibrary() + "/" + folders[pick(0, 5)];
            std::string path = folder + "/" + name("left" + std::to_string(a) + "-" + std::to_string(l));
            fill(path, pick(0, 2));
            if (pick(0, 3) == 0) protectedPaths.insert(folder);
            std::optional<std::string> label;
            if (pick(0, 4) == 0) label = "com.example.job" + std::to_string(l);
            request.leftovers.push_back(
                Leftover(path, LeftoverCategory::caches, MatchConfidence::exact, {}, label, false));
            request.leftovers.back().size = 10;
        }
        if (shared)
            request.leftovers.push_back(*shared);
        else if (pick(0, 2) == 0)
            shared = request.leftovers.front();
        requests.push_back(std::move(request));
    }
    if (onVolumes_) {
        // What the user owns is the user's; protected folders and their items,
        // root's apps and (sometimes) the Applications folder stay root's.
        std::set<std::string> keep = protectedPaths;
        giveToUser(paths.home, keep);
        std::string applications = paths.applicationRoots[0];
        if (!appsFolderProtected) ::lchown(applications.c_str(), userID, groupID);
        for (const auto& request : requests)
            if (!rootsApps.count(request.app.url)) giveToUser(request.app.url, {});
    }
    // A folder bound onto itself is a mount of its own on the same volume: items
    // in it cannot be renamed into any trash, and must stay where they are.
    auto bindOntoItself = [&](const std::string& folder) {
        if (!fs::is_directory(folder) || ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        bound_.push_back(folder);
        return true;
    };
    if (onVolumes_ && pick(0, 1) == 0 && bindOntoItself(paths.userLibrary() + "/" + folders[pick(0, 5)])) {
        layout_ += ", " + nameOf(bound_.back()) + " a bind mount";
        counters.boundBeforeRemoval++;
    }
    {
        std::map<std::string, std::vector<std::string>> found;
        collectTokens(base_, found);
        for (const auto& [wanted, places] : found) {
            expected_.insert(wanted);
            made_[wanted] = places.front();
        }
    }

    SoakRunner& runner = *runner_;
    runner.asRoot = onVolumes_;
    runner.runs = 0;
    RemoverEnvironment environment;
    if (!onVolumes_) {
        // As root every folder is writable: the protected ones are named.
        environment.canWrite = [&protectedPaths](const std::string& path) {
            return !protectedPaths.count(cleanPath(path)) && ::access(path.c_str(), W_OK) == 0;
        };
    }
    environment.launchControl = "/nonexistent/launchctl";
    environment.homeTrash = homeTrash;
    Remover remover(paths, runner_, environment);

    if (killEvery_ > 0 && pick(1, static_cast<std::size_t>(killEvery_)) == 1) {
        KillPlan plan;
        plan.step = static_cast<Step>(pick(0, 2));
        // Points that reach every phase; the script's run, random moments and the
        // moment right after root took a carrier twice as often.
        constexpr KillPoint points[] = {KillPoint::beforeScript, KillPoint::cutScript,   KillPoint::duringScript,
                                        KillPoint::duringScript, KillPoint::afterScript, KillPoint::randomMoment,
                                        KillPoint::randomMoment, KillPoint::afterHold,   KillPoint::afterHold};
        plan.point = afterHoldOnly_ && plan.step != Step::remove ? KillPoint::afterHold : points[pick(0, 8)];
        // Only put back and delete for good take carriers.
        if (plan.step == Step::remove && plan.point == KillPoint::afterHold) plan.point = KillPoint::duringScript;
        plan.delayShare = std::uniform_real_distribution<double>(0, 1)(random_);
        plan.cutAt = std::uniform_real_distribution<double>(0, 1)(random_);
        plan.cutAtWord = pick(0, 1) == 1;
        kill_ = plan;
    }

    auto chooseFailures = [&](const std::vector<std::string>& places) {
        int roll = pick(0, 9);
        runner.mode = roll == 0 ? SoakRunner::Mode::cancel
            : roll == 1         ? SoakRunner::Mode::fail
                                : SoakRunner::Mode::shell;
        counters.cancelled += roll == 0;
        counters.scriptFailures += roll == 1;
        runner.readOnlyDuringRun.clear();
        if (!places.empty() && pick(0, 3) == 0) {
            std::string place = places[static_cast<std::size_t>(pick(0, places.size() - 1))];
            struct stat st {};
            if (::lstat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                runner.readOnlyDuringRun = place;
                runner.readOnlyMode = st.st_mode & 07777;
                readOnly_[place] = runner.readOnlyMode;
                counters.readOnlyInjected++;
            }
        }
    };
    auto finish = [&] {
        if (onVolumes_)
            for (const auto& name : namesIn(volume_))
                if (name.rfind(".Trash-" + std::to_string(userID) + ".", 0) == 0) {
                    counters.temporaryTrashesLeft++;
                    std::fprintf(stderr, "cycle %ld: %s/%s left behind\n", index_, volume_.c_str(), name.c_str());
                }
        if (onVolumes_ && kill_) {
            // A trash the script made is the user's even when the step was killed.
            struct stat st {};
            std::string madeTrash = volume_ + "/.Trash-" + std::to_string(userID);
            if (::lstat(madeTrash.c_str(), &st) == 0 && st.st_uid != userID) {
                counters.trashesLeftToRoot++;
                std::fprintf(stderr, "cycle %ld: %s was left to uid %u after a kill\n", index_, madeTrash.c_str(),
                             st.st_uid);
            }
        }
        releaseReadOnly();
        countLeftovers(kill_ ? counters.afterKills : counters.otherCycles, kill_.has_value());
        counters.scripts += runner.runs;
        counters.cycles++;
    };
    // Runs a step, or kills it and ends the cycle with the check after the kill.
    // `scripted`: the step is expected to run an administrator script.
    auto step = [&](Step which, bool scripted, const std::function<void()>& body,
                    const std::set<std::string>& mayVanish) {
        runner.scriptFile = root_ + "/script-" + std::to_string(static_cast<int>(which)) + ".sh";
        if (kill_ && kill_->step == which) {
            if (!scripted) kill_->point = KillPoint::randomMoment;
            if (kill_->point == KillPoint::randomMoment) {
                kill_->delay = std::chrono::microseconds(
                    static_cast<long>(kill_->delayShare * static_cast<double>(stepTime(which, scripted).count())));
            } else {
                double usual = 1e6 *
                    (runner.scriptsTimed ? runner.scriptSeconds / static_cast<double>(runner.scriptsTimed) : 0.01);
                kill_->delay = std::chrono::microseconds(static_cast<long>(kill_->delayShare * usual));
            }
            runKilled(*kill_, scripted, body, counters);
            if (::unlink(runner.holdMark.c_str()) == 0) counters.killsAfterHold++;
            verify(std::string(stepNames[static_cast<int>(which)]) + " (killed)", mayVanish, counters);
            countLeftovers(counters.rightAfterKills);
            // The next start: what the kill left is settled, a carrier root
            // still holds given back through the prompt (which succeeds here).
            runner.mode = SoakRunner::Mode::shell;
            runner.readOnlyDuringRun.clear();
            {
                UserScope user(onVolumes_);
                remover.settle();
            }
            counters.settles++;
            verify(std::string(stepNames[static_cast<int>(which)]) + " (killed), then the next start", mayVanish,
                   counters);
            finish();
            return false;
        }
        runStep(which, body);
        releaseReadOnly();
        return true;
    };

    // Remove.
    std::vector<std::string> libraryFolders;
    for (const char* folder : folders) libraryFolders.push_back(paths.userLibrary() + "/" + folder);
    if (onVolumes_) libraryFolders.push_back(paths.applicationRoots[0]);
    chooseFailures(libraryFolders);
    RemovalReport report;
    counters.removals++;
    bool removalScripted = false;
    {
        UserScope user(onVolumes_);
        for (const auto& request : requests) {
            removalScripted = removalScripted || remover.needsPrivileges(request.app.url);
            for (const auto& leftover : request.leftovers)
                removalScripted = removalScripted || remover.needsPrivileges(leftover.url);
        }
    }
    if (!step(Step::remove, removalScripted, [&] { report = remover.remove(requests, {}); }, {})) return;
    counters.itemsMoved += static_cast<long>(report.records.size());
    counters.failuresReported += static_cast<long>(report.failures.size());
    const std::string crossing = platform::make_error_code(platform::TrashErrc::crossMount).message();
    for (const auto& failure : report.failures) counters.crossMountFailures += failure.reason == crossing;
    verify("remove", {}, counters);
    if (onVolumes_) {
        for (const auto& record : report.records)
            if (isInside(record.carrier ? *record.carrier : record.trashed, volume_)) counters.itemsToVolumeTrash++;
        std::string madeTrash = volume_ + "/.Trash-" + std::to_string(userID);
        struct stat st {};
        if (volumeKind < 2 && ::lstat(madeTrash.c_str(), &st) == 0) {
            counters.trashesMadeByScript++;
            if (st.st_uid != userID) {
                counters.trashesLeftToRoot++;
                std::fprintf(stderr, "cycle %ld: %s was left to uid %u\n", index_, madeTrash.c_str(), st.st_uid);
            }
        }
    }

    std::vector<RemovalRecord> records = report.records;
    // Sometimes the user empties part of the Trash and strangers take the names.
    // A stranger that enters the desktop Trash has an info file: the one left
    // behind (a same-named item from the same place), or one of its own.
    for (auto& record : records) {
        if (pick(0, 7) != 0) continue;
        std::string place = record.carrier ? *record.carrier : record.trashed;
        std::map<std::string, std::vector<std::string>> inside;
        tokensAt(place, inside);
        fs::remove_all(place);
        for (const auto& [gone, places] : inside) expected_.erase(gone);
        std::string stranger = token();
        placeStranger(record.trashed, stranger);
        expected_.insert(stranger);
        strangers_.insert(stranger);
        made_[stranger] = record.trashed;
        counters.strangers++;
        if (auto info = platform::Trash::infoFileFor(place); info && (pick(0, 1) == 0 || !existsOrIsLink(*info))) {
            ::unlink(info->c_str());
            std::string text =
                "[Trash Info]\nPath=" + platform::Trash::encodePath(base_ + "/elsewhere/" + nameOf(place)) +
                "\nDeletionDate=2024-01-01T00:00:00\n";
            int fd = ::open(info->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (::write(fd, text.data(), text.size()) < 0) std::perror("write");
                ::close(fd);
                struct stat owner {};
                ::lstat(parentOf(*info).c_str(), &owner);
                ::lchown(info->c_str(), owner.st_uid, owner.st_gid);
            }
        }
    }

    // Put back some (with originals sometimes taken again), then delete the rest for good.
    std::vector<RemovalRecord> back, forGood;
    for (const auto& record : records) (pick(0, 1) ? back : forGood).push_back(record);
    for (const auto& record : back) {
        if (pick(0, 6) != 0) continue;
        std::string occupant = token();
        placeStranger(record.original, occupant);
        expected_.insert(occupant);
        strangers_.insert(occupant);
        made_[occupant] = record.original;
        counters.occupiedInjected++;
    }
    std::vector<std::string> destinations;
    for (const auto& record : back) destinations.push_back(deletingLastComponent(record.original));
    if (onVolumes_ && !destinations.empty() && pick(0, 3) == 0 &&
        bindOntoItself(destinations[static_cast<std::size_t>(pick(0, destinations.size() - 1))]))
        counters.boundBeforePutBack++;
    chooseFailures(destinations);
    std::vector<RemovalFailure> restoreFailures;
    counters.restores++;
    bool restoreScripted =
        std::any_of(back.begin(), back.end(), [](const RemovalRecord& r) { return r.carrier.has_value(); });
    if (!step(Step::restore, restoreScripted, [&] { restoreFailures = remover.restore(back); }, {})) return;
    counters.itemsPutBack += static_cast<long>(back.size() - restoreFailures.size());
    counters.failuresReported += static_cast<long>(restoreFailures.size());
    for (const auto& failure : restoreFailures) counters.crossMountFailures += failure.reason == crossing;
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
    std::vector<RemovalFailure> purgeFailures;
    counters.purges++;
    // Root deletes every carrier itself; the user needs a script for root's folders in them.
    bool purgeScripted = false;
    if (onVolumes_) {
        UserScope user(true);
        for (const auto& record : forGood)
            purgeScripted = purgeScripted || (record.carrier && needsRootToDelete(*record.carrier));
    }
    if (!step(
            Step::purge, purgeScripted, [&] { purgeFailures = remover.purge(forGood); }, mayVanish))
        return;
    counters.itemsDeleted += static_cast<long>(forGood.size() - purgeFailures.size());
    counters.failuresReported += static_cast<long>(purgeFailures.size());
    verify("delete for good", mayVanish, counters);
    finish();
}

void printLeftovers(const char* when, const Leftovers& leftovers) {
    std::printf(
        "left in the Trashes %s: info files without entry %ld, entries without info file %ld (holding no token), "
        "empty carriers %ld, folders and entries of the user's trashes still root's %ld, carriers root holds %ld\n",
        when, leftovers.orphanInfo, leftovers.entriesWithoutInfo, leftovers.emptyCarriers, leftovers.rootOwned,
        leftovers.heldCarriers);
}

} // namespace

int main(int argc, char** argv) {
    long cycles = 200;
    double secondsLimit = 0;
    std::uint64_t seed = 1;
    std::string root;
    int killEvery = 0, volumeEvery = 0;
    bool afterHoldOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        if (option == "--kills")
            killEvery = 3;
        else if (option == "--kills-after-hold")
            afterHoldOnly = true;
        else if (option == "--volumes")
            volumeEvery = 2;
        else if (option == "--kill-every" && hasValue)
            killEvery = std::max(1, std::atoi(argv[++i]));
        else if (option == "--volume-every" && hasValue)
            volumeEvery = std::max(1, std::atoi(argv[++i]));
        else if (option == "--cycles" && hasValue)
            cycles = std::atol(argv[++i]);
        else if (option == "--seconds" && hasValue)
            secondsLimit = std::atof(argv[++i]);
        else if (option == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (option == "--root" && hasValue)
            root = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: removal_soak [--cycles N] [--seconds T] [--seed S] [--root DIR] [--kills] "
                         "[--kill-every N] [--kills-after-hold] [--volumes] [--volume-every N]\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Whatever a killed step leaves running comes back to the soak to be waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    bool kills = killEvery > 0, volumes = volumeEvery > 0;
    if (volumes) {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::fprintf(stderr, "--volumes needs root and a private mount namespace\n");
            return 2;
        }
    }
    int groups = ::getgroups(0, nullptr);
    rootGroups.resize(static_cast<std::size_t>(groups > 0 ? groups : 0));
    if (groups > 0) ::getgroups(groups, rootGroups.data());

    bool madeRoot = root.empty();
    if (madeRoot) {
        char pattern[] = "/tmp/brightnook-soak.XXXXXX";
        if (!::mkdtemp(pattern)) return 2;
        root = pattern;
    }
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755); // the user of volume cycles passes through it

    Counters counters;
    Soak soak(root, seed, killEvery, volumeEvery, afterHoldOnly);
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    for (long i = 0; i < cycles && (secondsLimit <= 0 || elapsed() < secondsLimit); ++i) {
        soak.cycle(counters, i);
        if ((i + 1) % 500 == 0)
            std::fprintf(stderr, "%ld cycles, %.0f s, %ld faults\n", i + 1, elapsed(), counters.faults());
    }
    double seconds = elapsed();
    soak.clear();
    if (madeRoot) fs::remove_all(root);

    std::printf("cycles %ld (seed %llu, %.1f s): Trash override %ld, desktop Trash %ld, own volumes as uid %u %ld\n",
                counters.cycles, static_cast<unsigned long long>(seed), seconds, counters.overrideCycles,
                counters.desktopCycles, userID, counters.volumeCycles);
    std::printf("removals %ld, put-backs %ld, deletions for good %ld, administrator scripts run %ld\n",
                counters.removals, counters.restores, counters.purges, counters.scripts);
    std::printf("items moved %ld, put back %ld, deleted for good %ld, failures reported %ld\n", counters.itemsMoved,
                counters.itemsPutBack, counters.itemsDeleted, counters.failuresReported);
    if (volumes) {
        std::printf(
            "items into the trash of the applications volume %ld; trashes made by the script %ld, left to root %ld; "
            "temporary trash folders left %ld\n",
            counters.itemsToVolumeTrash, counters.trashesMadeByScript, counters.trashesLeftToRoot,
            counters.temporaryTrashesLeft);
        std::printf(
            "bind-mounted folders: before removal %ld, before put back %ld; items refused as on another mount "
            "%ld\n",
            counters.boundBeforeRemoval, counters.boundBeforePutBack, counters.crossMountFailures);
    }
    std::printf(
        "injected: cancelled %ld, failed scripts %ld, read-only folders %ld, taken originals %ld, "
        "strangers in the Trash %ld\n",
        counters.cancelled, counters.scriptFailures, counters.readOnlyInjected, counters.occupiedInjected,
        counters.strangers);
    if (kills) {
        for (int s = 0; s < 3; ++s) {
            std::printf("kills in %s:", stepNames[s]);
            for (int p = 0; p < phaseCount; ++p)
                std::printf("%s %s %ld", p ? "," : "", phaseNames[p], counters.kills[s][p]);
            std::printf("\n");
        }
        std::printf("kills right after root took a carrier %ld; next starts run after kills %ld\n",
                    counters.killsAfterHold, counters.settles);
        printLeftovers("right after kills", counters.rightAfterKills);
        printLeftovers("after kills and the next start", counters.afterKills);
    }
    printLeftovers(kills ? "after the other cycles" : "after the cycles", counters.otherCycles);
    if (volumes) {
        std::printf("items in a trash of the user's still owned by root: %ld in cycles without a kill",
                    counters.closedToUser[phaseCount]);
        for (int p = 0; p < phaseCount; ++p) std::printf(", kill %s %ld", phaseNames[p], counters.closedToUser[p]);
        std::printf("\n");
    }
    std::printf(
        "lost %ld, wrongly deleted %ld, duplicated %ld, stranded %ld, info file naming another place %ld, "
        "misplaced %ld\n",
        counters.lost, counters.wronglyDeleted, counters.duplicated, counters.stranded, counters.mismatched,
        counters.misplaced);
    return counters.faults() == 0 ? 0 : 1;
}
