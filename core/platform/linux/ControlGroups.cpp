#include "core/platform/ControlGroups.h"

#include "core/platform/Mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace brightnook::platform {

namespace {

// The path of the calling process's group in the unified hierarchy, as
// /proc/self/cgroup gives it ("0::<path>"); empty when it cannot be told.
std::string ownGroupPath() {
    std::ifstream file("/proc/self/cgroup");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with("0::/")) return line.substr(3);
    return {};
}

// Whether the owner of the entry is root and nobody else may write it.
bool rootsAlone(const struct stat& status) { return status.st_uid == 0 && (status.st_mode & 022) == 0; }

// Whether the group at `folder` and every file in it are root's alone: then
// nobody else may freeze, kill, move into or out of it, or make groups in it.
bool isRootsGroup(const std::string& folder) {
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return false;
    DIR* listing = ::fdopendir(opened);
    if (!listing) {
        ::close(opened);
        return false;
    }
    struct stat status {};
    bool alone = ::fstat(opened, &status) == 0 && rootsAlone(status);
    while (alone) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            alone = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (::fstatat(opened, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            alone = errno == ENOENT; // a group below that went meanwhile
            continue;
        }
        // A group below is judged on its own, on the way down.
        if (!S_ISDIR(status.st_mode)) alone = rootsAlone(status);
    }
    ::closedir(listing);
    return alone;
}

bool writeNumber(const std::string& file, long number) {
    const int opened = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return false;
    const std::string text = std::to_string(number) + "\n";
    const bool written = ::write(opened, text.data(), text.size()) == ssize_t(text.size());
    const int saved = errno;
    ::close(opened);
    errno = saved;
    return written;
}

// Removes the groups "<name>.<process id>" in `folder` whose process is gone;
// one that anything still runs in is not removed (rmdir fails).
void removeLeftGroups(const std::string& folder, const std::string& name) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const std::string prefix = name + ".";
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string found = entry->d_name;
        const std::string digits = found.substr(std::min(found.size(), prefix.size()));
        if (!found.starts_with(prefix) || digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t process = static_cast<pid_t>(std::stol(digits));
        if (process != ::getpid() && ::kill(process, 0) != 0 && errno == ESRCH) left.push_back(found);
    }
    ::closedir(listing);
    for (const std::string& found : left) ::rmdir((folder + "/" + found).c_str());
}

std::string failure(const std::string& what) { return what + " (" + std::strerror(errno) + ")"; }

} // namespace

std::optional<std::string> enterRootsControlGroup(const std::string& name, OwnControlGroup& group) {
    group = {};
    const std::string path = ownGroupPath();
    if (path.empty()) return std::string("it cannot tell which control group it runs in");
    // The mount of the unified hierarchy whose top holds the group.
    std::string relative;
    for (const MountEntry& mount : mounts()) {
        if (mount.fileSystem != "cgroup2") continue;
        const std::string root = mount.root == "/" ? std::string() : mount.root;
        if (path != root && !path.starts_with(root + "/")) continue;
        group.top = mount.point;
        relative = path.substr(root.size());
        break;
    }
    if (group.top.empty()) return std::string("no unified control group hierarchy holds its group");
    group.left = group.top + (relative == "/" ? std::string() : relative);
    // Down from the top, as far as the groups are root's alone.
    std::string deepest;
    if (isRootsGroup(group.top)) deepest = group.top;
    for (std::size_t start = 1; !deepest.empty() && start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string below = group.top + relative.substr(0, end);
        start = end + 1;
        if (!isRootsGroup(below)) break;
        deepest = below;
    }
    if (deepest.empty()) return std::string("no control group above it is root's alone");
    if (deepest == group.left) return std::nullopt;
    removeLeftGroups(deepest, name);
    const std::string made = deepest + "/" + name + "." + std::to_string(::getpid());
    // A group of this name left by an earlier process of this number.
    ::rmdir(made.c_str());
    if (::mkdir(made.c_str(), 0755) != 0) return failure("it cannot make the control group " + made);
    if (!writeNumber(made + "/cgroup.procs", ::getpid())) {
        const std::string why = failure("it cannot enter the control group " + made);
        ::rmdir(made.c_str());
        return why;
    }
    group.made = made;
    return std::nullopt;
}

void leaveOwnControlGroup(const OwnControlGroup& group) {
    if (group.made.empty()) return;
    // The top first: the group it left may be frozen by now.
    if (!writeNumber(group.top + "/cgroup.procs", ::getpid())) writeNumber(group.left + "/cgroup.procs", ::getpid());
    ::rmdir(group.made.c_str());
}

} // namespace brightnook::platform
