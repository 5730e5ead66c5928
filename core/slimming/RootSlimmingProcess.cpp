#include "core/slimming/RootSlimmingProcess.h"

#include "core/foundation/SystemPaths.h"
#include "core/platform/ControlGroups.h"
#include "core/platform/FixedFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace brightnook::RootSlimming {

namespace {

// A limit the helper sets: `value` where it may, and never less than `least`
// (where the hard limit is below `value` and may not be raised, the soft one
// goes up to it).
struct Limit {
    int resource;
    rlim_t value;
    rlim_t least;
    const char* name;
};

bool below(rlim_t limit, rlim_t least) { return limit != RLIM_INFINITY && (least == RLIM_INFINITY || limit < least); }

// The control group the helper made for itself, left and removed at its end.
platform::OwnControlGroup ownGroup;

void leaveOwnGroup() { platform::leaveOwnControlGroup(ownGroup); }

} // namespace

std::optional<std::string> takeOwnProcess(const std::function<void(const std::string&)>& say) {
    // Signals first: a ^C typed while the limits are set ends nothing.
    for (const int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE}) std::signal(signal, SIG_IGN);
    // Out of the caller's control group, which the caller may freeze or kill
    // whole, while the helper holds what other users' runs wait for.
    if (const auto why = platform::enterRootsControlGroup(programName, ownGroup)) {
        if (say) say("The slimming helper runs in the control group of the user who asked: " + *why + ".");
    } else if (!ownGroup.made.empty()) {
        std::atexit(leaveOwnGroup);
    }
    // Signals the caller ignored or blocked that the helper needs as usual.
    for (const int signal : {SIGCHLD, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    constexpr rlim_t unlimited = RLIM_INFINITY, mebibyte = 1024 * 1024;
    static constexpr Limit limits[] = {
        {RLIMIT_NOFILE, 4096, 1024, "open files"},
        {RLIMIT_FSIZE, unlimited, unlimited, "file size"},
        {RLIMIT_CORE, 0, 0, "core file size"},
        {RLIMIT_STACK, 8 * mebibyte, 8 * mebibyte, "stack size"},
        {RLIMIT_AS, unlimited, unlimited, "address space"},
        {RLIMIT_DATA, unlimited, unlimited, "data size"},
        {RLIMIT_CPU, unlimited, unlimited, "processor time"},
        {RLIMIT_NPROC, unlimited, 64, "processes"},
    };
    for (const Limit& limit : limits) {
        const rlimit wanted{limit.value, limit.value};
        if (::setrlimit(limit.resource, &wanted) == 0) continue;
        rlimit current{};
        if (::getrlimit(limit.resource, &current) == 0 && !below(current.rlim_max, limit.least)) {
            const rlimit most{below(current.rlim_max, limit.value) ? current.rlim_max : limit.value, current.rlim_max};
            if (::setrlimit(limit.resource, &most) == 0) continue;
        }
        return std::string("The slimming helper cannot set its own limit of ") + limit.name + ": " +
            std::strerror(errno) + ".";
    }
    ::umask(022);
    if (::setsid() < 0) {
        // A process group's leader: the work goes on in a child that is none,
        // in a session of its own, while this process waits for its end.
        const pid_t child = ::fork();
        if (child < 0)
            return "The slimming helper cannot leave the caller's session: " + std::string(std::strerror(errno)) + ".";
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0)
                if (errno != EINTR) {
                    leaveOwnGroup();
                    ::_exit(1);
                }
            leaveOwnGroup();
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        if (::setsid() < 0)
            return "The slimming helper cannot leave the caller's session: " + std::string(std::strerror(errno)) + ".";
    }
    return std::nullopt;
}

std::string workFolderOf(const Request& request) {
    const std::string place = cleanPath(request.originalPlace);
    if (place.empty() || place[0] != '/' || place == "/") return {};
    return deletingLastComponent(place);
}

std::vector<platform::Descriptor> holdWorkFolders(const std::vector<Request>& requests, std::vector<bool>& busy,
                                                  std::chrono::milliseconds wait) {
    std::vector<platform::Descriptor> held;
    std::vector<platform::FileIdentity> known, refused;
    busy.assign(requests.size(), false);
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const std::string folder = workFolderOf(requests[index]);
        if (folder.empty()) continue;
        platform::Descriptor opened(platform::openFolderWithoutLinks(folder));
        if (!opened) continue;
        const auto identity = platform::identityIn(opened.get(), ".");
        if (!identity) continue;
        const auto among = [&](const std::vector<platform::FileIdentity>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const platform::FileIdentity& other) { return other.sameItem(*identity); });
        };
        if (among(refused)) busy[index] = true;
        if (among(known) || among(refused)) continue;
        // The app holds it only while it settles a step: a short wait.
        const auto until = std::chrono::steady_clock::now() + wait;
        bool locked = false;
        while (!(locked = ::flock(opened.get(), LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!locked) {
            busy[index] = true;
            refused.push_back(*identity);
            continue;
        }
        known.push_back(*identity);
        held.push_back(std::move(opened));
    }
    return held;
}

bool helperHolds(const std::string& path, platform::Descriptor* keep) {
    platform::Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK;
    }
    if (keep) *keep = std::move(folder);
    return false;
}

} // namespace brightnook::RootSlimming
