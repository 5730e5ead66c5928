#include "core/platform/Trash.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FileReads.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/Mounts.h"
#include "core/platform/linux/FolderChain.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace brightnook::platform {
namespace {

constexpr std::size_t nameLimit = 255;
constexpr std::string_view infoSuffix = ".trashinfo";
constexpr int maximumAttempts = 10000;
constexpr std::size_t infoSizeLimit = 64 * 1024;

class TrashCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "brightnook.trash"; }
    std::string message(int value) const override {
        switch (static_cast<TrashErrc>(value)) {
            case TrashErrc::noTrash:
                return "Its volume has no Trash that can take it.";
            case TrashErrc::notAnItem:
                return "The path is not valid.";
            case TrashErrc::noFreeName:
                return "The Trash has no free name for it.";
            case TrashErrc::mountInside:
                return "Another volume is mounted inside it.";
            case TrashErrc::mountPoint:
                return "It is where a volume is mounted.";
            case TrashErrc::foreignTrash:
                return "The Trash folder of its volume belongs to someone else.";
            case TrashErrc::notRealFolder:
                return "A folder on its way is no longer a real folder.";
            case TrashErrc::crossMount:
                return "It lies on a mount that cannot be moved across.";
            case TrashErrc::exposedTrash:
                return "Others may replace the Trash folder of its volume.";
        }
        return "Unknown Trash error.";
    }
};

std::error_code lastError() { return {errno ? errno : EIO, std::generic_category()}; }

// A failed rename's error: EXDEV means the two folders lie on different mounts.
std::error_code renameError(int code) {
    if (code == EXDEV) return TrashErrc::crossMount;
    return {code ? code : EIO, std::generic_category()};
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// `path` lies below `folder` ("/" holds every other absolute path).
bool isBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Makes `path` as a private folder, then checks that it is a real folder of
// ours: never a symbolic link, never someone else's.
bool ensurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A trash with its files/ and info/ folders. The home trash may be reached
// through links above it (a data folder moved to another disk); its folders
// inside must be our own real folders, like every trash at a volume's top.
bool ensureTrashFolders(const std::string& trash, bool isHome) {
    if (isHome) {
        // Missing folders of the data home are made private, as the base directory rules ask.
        for (std::size_t slash = trash.find('/', 1); slash != std::string::npos; slash = trash.find('/', slash + 1))
            ::mkdir(trash.substr(0, slash).c_str(), 0700);
        if (::mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::stat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    } else if (!ensurePrivateFolder(trash)) {
        return false;
    }
    return ensurePrivateFolder(trash + "/files") && ensurePrivateFolder(trash + "/info");
}

std::optional<dev_t> deviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The top folder of the volume that holds `folder` (a resolved path on `device`).
std::string topFolder(std::string folder, dev_t device) {
    while (folder != "/") {
        std::string up = parentOf(folder);
        auto upDevice = deviceOf(up);
        if (!upDevice || *upDevice != device) break;
        folder = up;
    }
    return folder;
}

// Whether only the user and root may replace what a volume's top folder holds:
// it is root's or the user's, and others may not write it unless it is sticky
// (then they may not rename what is not theirs).
bool topKeepsTrashSafe(const struct stat& top) {
    if (top.st_uid != 0 && top.st_uid != ::geteuid()) return false;
    return (top.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (top.st_mode & S_ISVTX) != 0;
}

// The trash for a volume other than the home trash's: $topdir/.Trash/$uid when
// $topdir/.Trash is a real, sticky folder owned by root or by the owner of
// $topdir (anyone else could swap entries in it), else $topdir/.Trash-$uid,
// which must be the user's own real folder. When the user may not make that
// folder, the place is not ready: an administrator script makes it.
std::optional<TrashPlace> topFolderTrash(const std::string& top, dev_t device, std::error_code& error) {
    std::string uid = std::to_string(::geteuid());
    std::string shared = joined(top, ".Trash");
    struct stat st {
    }, topStat{};
    if (::lstat(top.c_str(), &topStat) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!topKeepsTrashSafe(topStat)) {
        error = TrashErrc::exposedTrash;
        return std::nullopt;
    }
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        (st.st_uid == 0 || st.st_uid == topStat.st_uid)) {
        std::string mine = shared + "/" + uid;
        if (ensureTrashFolders(mine, false) && deviceOf(mine + "/files") == device) return TrashPlace{mine, top, true};
    }
    std::string own = joined(top, ".Trash-" + uid);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno == EACCES || errno == EPERM) return TrashPlace{own, top, false};
        error = lastError(); // the system's reason, a full volume for one
        return std::nullopt;
    }
    if (::lstat(own.c_str(), &st) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = TrashErrc::foreignTrash;
        return std::nullopt;
    }
    for (const char* inside : {"/files", "/info"}) {
        if (!ensurePrivateFolder(own + inside)) {
            error = errno ? lastError() : std::error_code(TrashErrc::foreignTrash);
            return std::nullopt;
        }
    }
    if (deviceOf(own + "/files") != device) {
        error = TrashErrc::noTrash;
        return std::nullopt;
    }
    return TrashPlace{own, top, true};
}

std::string deletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A move that never replaces what is at `to`. Where the file system lacks the
// no-replace rename, a checked plain rename is the fallback: inside a trash the
// info file we reserved keeps conforming peers off the name.
int renameWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

int renameWithoutReplacing(const std::string& from, const std::string& to) {
    return renameWithoutReplacing(AT_FDCWD, from, AT_FDCWD, to);
}

std::optional<FileIdentity> identityAt(int folder, const std::string& name, struct statx* details = nullptr) {
    struct statx st {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_TYPE, &st) != 0)
        return std::nullopt;
    if (details) *details = st;
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    identity.inode = st.stx_ino;
    if (st.stx_mask & STATX_BTIME)
        identity.birth = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return identity;
}

// Opens `name` in the open folder `at` as a folder, never following a link,
// and checks on the descriptor that it is one.
int openFolderAt(int at, const std::string& name, struct stat& st, std::error_code& error) {
    int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR ? std::error_code(TrashErrc::notRealFolder) : lastError();
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = TrashErrc::notRealFolder;
        ::close(fd);
        return -1;
    }
    return fd;
}

// files/ and info/ of a trash, opened once and checked on their descriptors:
// each is the user's own real folder. The home trash may lie behind links (a
// data folder moved elsewhere). A trash at a volume's top is reached from the
// top folder step by step without following links: the top must keep it safe,
// a shared .Trash must still be sticky and root's or the top's owner's, and
// the trash folder must be the user's alone. Every later step works relative
// to these descriptors, so swapping a name on the way changes nothing.
bool openTrashFolders(const TrashPlace& place, Descriptor& files, Descriptor& info, std::error_code& error) {
    struct stat st {};
    Descriptor trash;
    if (!place.top) {
        auto real = resolvedPath(place.folder);
        if (!real) {
            error = lastError();
            return false;
        }
        trash = Descriptor(openRealFolder(*real, false, error));
        if (!trash) return false;
    } else {
        if (!isBelow(place.folder, *place.top)) {
            error = TrashErrc::noTrash;
            return false;
        }
        Descriptor top(openRealFolder(*place.top, false, error));
        if (!top) return false;
        if (::fstat(top.get(), &st) != 0 || !topKeepsTrashSafe(st)) {
            error = TrashErrc::exposedTrash;
            return false;
        }
        const uid_t topOwner = st.st_uid;
        std::string rest = *place.top == "/" ? place.folder.substr(1) : place.folder.substr(place.top->size() + 1);
        std::size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            // $top/.Trash/$uid
            Descriptor shared(openFolderAt(top.get(), rest.substr(0, slash), st, error));
            if (!shared) return false;
            if (!(st.st_mode & S_ISVTX) || (st.st_uid != 0 && st.st_uid != topOwner)) {
                error = TrashErrc::foreignTrash;
                return false;
            }
            top = std::move(shared);
            rest = rest.substr(slash + 1);
        }
        trash = Descriptor(openFolderAt(top.get(), rest, st, error));
        if (!trash) return false;
    }
    if (::fstat(trash.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (place.top && (st.st_mode & (S_IWGRP | S_IWOTH)))) {
        error = TrashErrc::foreignTrash;
        return false;
    }
    files = Descriptor(openFolderAt(trash.get(), "files", st, error));
    if (!files) return false;
    if (st.st_uid != ::geteuid()) {
        error = TrashErrc::foreignTrash;
        return false;
    }
    info = Descriptor(openFolderAt(trash.get(), "info", st, error));
    if (!info) return false;
    if (st.st_uid != ::geteuid()) {
        error = TrashErrc::foreignTrash;
        return false;
    }
    return true;
}

// Writes a new info file `name` in `info` by exclusive create; false with
// errno set when it cannot (EEXIST: the name is taken).
//
// Made and written under a shared lock of the folder: a process that tidies
// what a killed one left in the folder takes the lock alone, so it never
// meets an info file that a living process has made and not yet written.
bool writeInfoFile(int info, const std::string& name, const std::string& text) {
    const Descriptor locked(::openat(info, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (locked)
        while (::flock(locked.get(), LOCK_SH) != 0 && errno == EINTR) {}
    int fd = ::openat(info, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = writeAll(fd, text);
    int writeErrno = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written) {
        ::unlinkat(info, name.c_str(), 0);
        errno = writeErrno ? writeErrno : EIO;
        return false;
    }
    return true;
}

// Takes the first free name of NAME, NAME.2, NAME.3 ... in a trash: reserves
// its info file, then lets `fill` put the entry at files/NAME (0 or an errno
// value). A name taken on either side moves on to the next; any other failure
// undoes the info file and ends the search.
std::optional<std::string> claimName(int info, const std::string& name, const std::string& text, std::error_code& error,
                                     const std::function<int(const std::string&)>& fill) {
    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        std::string candidate = Trash::candidateName(name, attempt);
        std::string infoName = candidate + std::string(infoSuffix);
        if (!writeInfoFile(info, infoName, text)) {
            if (errno == EEXIST) continue;
            error = lastError();
            return std::nullopt;
        }
        int failure = fill(candidate);
        if (failure == 0) return candidate;
        ::unlinkat(info, infoName.c_str(), 0);
        if (failure == EEXIST || failure == ENOTEMPTY) continue;
        error = renameError(failure);
        return std::nullopt;
    }
    error = TrashErrc::noFreeName;
    return std::nullopt;
}

// The folder a trash's relative Path= values start from.
std::optional<std::string> topFolderOfTrash(const std::string& trash) {
    std::string name = nameOf(trash);
    std::string parent = parentOf(trash);
    if (name.rfind(".Trash-", 0) == 0) return parent;
    if (nameOf(parent) == ".Trash") return parentOf(parent);
    return std::nullopt;
}

} // namespace

std::string shortenedName(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    std::size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
    if ((static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut = limit;
    return std::string(name.substr(0, cut));
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string result(real);
    std::free(real);
    return result;
}

std::error_code moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameWithoutReplacing(from, to) == 0) return {};
    return renameError(errno);
}

std::error_code moveWithoutReplacingAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (renameWithoutReplacing(fromFolder, from, toFolder, to) == 0) return {};
    return renameError(errno);
}

const std::error_category& trashCategory() {
    static const TrashCategory category;
    return category;
}

std::error_code make_error_code(TrashErrc value) { return {static_cast<int>(value), trashCategory()}; }

Trash::Trash(std::string homeTrash) : homeTrash_(std::move(homeTrash)) {}

std::string Trash::homeTrashOfCurrentUser() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return joined(dataHome, "Trash");
    std::string home;
    const char* homeVariable = std::getenv("HOME");
    if (homeVariable && homeVariable[0] == '/') {
        home = homeVariable;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) home = "/";
    return joined(home, ".local/share/Trash");
}

std::string Trash::encodePath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> Trash::decodePath(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = digit(text[i + 1]), low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

namespace {

// True when a name on `path` is "..".
bool climbs(const std::string& path) {
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

int openRealFolder(const std::string& path, bool makeMissing, std::error_code& error) {
    error.clear();
    // A resolved path is absolute and holds no "..".
    if (path.empty() || path[0] != '/' || climbs(path)) {
        error = TrashErrc::notRealFolder;
        return -1;
    }
    detail::PathSteps steps;
    steps.nameByName = true;
    steps.wayFlags = steps.lastFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;
    steps.makeMissing = makeMissing;
    const int fd = detail::openPath(path, steps);
    if (fd < 0) error = errno == ELOOP || errno == ENOTDIR ? std::error_code(TrashErrc::notRealFolder) : lastError();
    return fd;
}

std::string Trash::candidateName(const std::string& name, int attempt) {
    std::string suffix = attempt > 1 ? "." + std::to_string(attempt) : "";
    return shortenedName(name, nameLimit - infoSuffix.size() - suffix.size()) + suffix;
}

std::string Trash::infoText(const TrashPlace& place, const std::string& origin) {
    std::string recorded = origin;
    if (place.top && isBelow(origin, *place.top))
        recorded = *place.top == "/" ? origin.substr(1) : origin.substr(place.top->size() + 1);
    return "[Trash Info]\nPath=" + encodePath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
}

namespace {

// The trash that takes the items of the volume `device`, for an item whose
// folder is `parent` (an absolute path without links): the home trash on its
// own volume, else the trash at the volume's top folder.
std::optional<TrashPlace> trashOfDevice(const std::string& homeTrash, dev_t device, const std::string& parent,
                                        std::error_code& error) {
    errno = 0;
    const bool homeUsable = ensureTrashFolders(homeTrash, true);
    const int homeErrno = homeUsable ? 0 : errno;
    std::optional<dev_t> homeDevice;
    for (std::string folder = homeTrash; !homeDevice; folder = parentOf(folder)) {
        homeDevice = deviceOf(folder);
        if (folder == "/" || folder == ".") break;
    }
    if (homeDevice == device) {
        if (!homeUsable && (homeErrno == ENOSPC || homeErrno == EDQUOT || homeErrno == EROFS)) {
            error = {homeErrno, std::generic_category()};
            return std::nullopt;
        }
        if (!homeUsable || deviceOf(homeTrash + "/files") != device) {
            error = TrashErrc::noTrash;
            return std::nullopt;
        }
        return TrashPlace{homeTrash, std::nullopt, true};
    }
    // The top folder is found by path, which a path past PATH_MAX cannot give.
    if (parent.size() >= PATH_MAX) {
        error = {ENAMETOOLONG, std::generic_category()};
        return std::nullopt;
    }
    return topFolderTrash(topFolder(parent, device), device, error);
}

} // namespace

std::optional<TrashPlace> Trash::placeFor(int folder, const std::string& parent, std::error_code& error) const {
    error.clear();
    struct stat holder {};
    if (::fstat(folder, &holder) != 0) {
        error = lastError();
        return std::nullopt;
    }
    return trashOfDevice(homeTrash_, holder.st_dev, parent, error);
}

std::optional<TrashPlan> Trash::plan(const std::string& given, std::error_code& error) const {
    error.clear();
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string name = nameOf(path);
    if (path.empty() || path[0] != '/' || name.empty() || name == "." || name == ".." ||
        path.find('\0') != std::string::npos) {
        error = TrashErrc::notAnItem;
        return std::nullopt;
    }
    auto parent = resolvedPath(parentOf(path));
    if (!parent) {
        error = lastError();
        return std::nullopt;
    }
    TrashPlan result;
    result.origin = joined(*parent, name);
    struct statx item {};
    auto itemIdentity = identityAt(AT_FDCWD, result.origin, &item);
    auto folderIdentity = identityOf(*parent);
    if (!itemIdentity || !folderIdentity) {
        error = lastError();
        return std::nullopt;
    }
    result.item = *itemIdentity;
    result.folder = *folderIdentity;
    // A mount point cannot leave its place, and a volume mounted inside an item
    // must never travel with it: deleting the item for good would empty it.
    bool mountRoot =
        (item.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (item.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (mountRoot || folderIdentity->device != itemIdentity->device) {
        error = TrashErrc::mountPoint;
        return std::nullopt;
    }
    if (S_ISDIR(item.stx_mode) && !mountPointsBelow(result.origin).empty()) {
        error = TrashErrc::mountInside;
        return std::nullopt;
    }

    auto place = trashOfDevice(homeTrash_, static_cast<dev_t>(itemIdentity->device), *parent, error);
    if (!place) return std::nullopt;
    result.place = *place;
    return result;
}

std::optional<TrashedItem> Trash::moveToTrash(const std::string& path, std::error_code& error) const {
    auto planned = plan(path, error);
    if (!planned) return std::nullopt;
    if (!planned->place.ready) {
        error = TrashErrc::noTrash;
        return std::nullopt;
    }
    // Both ends are opened as real folders, and the move happens between the
    // open folders: a folder swapped for a link on the way is refused.
    Descriptor from(openRealFolder(parentOf(planned->origin), false, error));
    if (!from) return std::nullopt;
    std::string name = nameOf(planned->origin);
    auto atSource = identityAt(from.get(), name);
    if (!atSource || !atSource->sameItem(planned->item)) {
        error = TrashErrc::notRealFolder;
        return std::nullopt;
    }
    Descriptor files, info;
    if (!openTrashFolders(planned->place, files, info, error)) return std::nullopt;
    std::string text = infoText(planned->place, planned->origin);

    auto candidate = claimName(info.get(), name, text, error, [&](const std::string& candidate) {
        return renameWithoutReplacing(from.get(), name, files.get(), candidate) == 0 ? 0 : errno;
    });
    if (!candidate) return std::nullopt;
    TrashedItem result;
    result.location = planned->place.folder + "/files/" + *candidate;
    result.infoFile = planned->place.folder + "/info/" + *candidate + std::string(infoSuffix);
    result.origin = planned->origin;
    auto identity = identityAt(files.get(), *candidate);
    result.identity = identity ? *identity : planned->item;
    return result;
}

std::optional<TrashedItem> Trash::moveToTrashAt(int folder, const std::string& name, const std::string& origin,
                                                const FileIdentity& expected, std::error_code& error) const {
    error.clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || origin.empty() ||
        origin[0] != '/' || nameOf(origin) != name || climbs(origin)) {
        error = TrashErrc::notAnItem;
        return std::nullopt;
    }
    struct statx item {};
    auto atSource = identityAt(folder, name, &item);
    if (!atSource) {
        error = lastError();
        return std::nullopt;
    }
    if (!atSource->sameItem(expected)) {
        error = TrashErrc::notRealFolder;
        return std::nullopt;
    }
    struct stat holder {};
    if (::fstat(folder, &holder) != 0) {
        error = lastError();
        return std::nullopt;
    }
    // A mount point cannot leave its place, and a volume mounted inside an
    // item must never travel with it.
    const bool mountRoot =
        (item.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (item.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (mountRoot || static_cast<std::uint64_t>(holder.st_dev) != atSource->device) {
        error = TrashErrc::mountPoint;
        return std::nullopt;
    }
    if (S_ISDIR(item.stx_mode) && !mountPointsBelow(origin).empty()) {
        error = TrashErrc::mountInside;
        return std::nullopt;
    }
    auto place = trashOfDevice(homeTrash_, holder.st_dev, parentOf(origin), error);
    if (!place) return std::nullopt;
    if (!place->ready) {
        error = TrashErrc::noTrash;
        return std::nullopt;
    }
    Descriptor files, info;
    if (!openTrashFolders(*place, files, info, error)) return std::nullopt;
    const std::string text = infoText(*place, origin);
    bool another = false;
    auto candidate = claimName(info.get(), name, text, error, [&](const std::string& candidate) {
        // Compared again right before the move, on the open folder.
        auto now = identityAt(folder, name);
        if (!now || !now->sameItem(expected)) {
            another = true;
            return now ? ESTALE : (errno ? errno : ENOENT);
        }
        return renameWithoutReplacing(folder, name, files.get(), candidate) == 0 ? 0 : errno;
    });
    if (!candidate) {
        if (another) error = TrashErrc::notRealFolder;
        return std::nullopt;
    }
    const std::string infoName = *candidate + std::string(infoSuffix);
    auto arrived = identityAt(files.get(), *candidate);
    if (!arrived || !arrived->sameItem(expected)) {
        // Another item took the name between the check and the move: it goes
        // back where it was, and its info file with it when it could.
        if (renameWithoutReplacing(files.get(), *candidate, folder, name) == 0)
            ::unlinkat(info.get(), infoName.c_str(), 0);
        error = TrashErrc::notRealFolder;
        return std::nullopt;
    }
    return TrashedItem{place->folder + "/files/" + *candidate, place->folder + "/info/" + infoName, origin, *arrived};
}

std::optional<TrashedItem> Trash::reserveFolder(const TrashPlace& place, const std::string& name,
                                                const std::string& origin, std::error_code& error) const {
    error.clear();
    if (!place.ready) {
        error = TrashErrc::noTrash;
        return std::nullopt;
    }
    Descriptor files, info;
    if (!openTrashFolders(place, files, info, error)) return std::nullopt;
    std::string text = infoText(place, origin);
    auto candidate = claimName(info.get(), name, text, error, [&](const std::string& candidate) {
        return ::mkdirat(files.get(), candidate.c_str(), 0700) == 0 ? 0 : errno;
    });
    if (!candidate) return std::nullopt;
    std::string infoName = *candidate + std::string(infoSuffix);
    auto identity = identityAt(files.get(), *candidate);
    if (!identity) {
        error = lastError();
        ::unlinkat(files.get(), candidate->c_str(), AT_REMOVEDIR);
        ::unlinkat(info.get(), infoName.c_str(), 0);
        return std::nullopt;
    }
    return TrashedItem{place.folder + "/files/" + *candidate, place.folder + "/info/" + infoName, origin, *identity};
}

std::error_code Trash::putBack(const std::string& location, const std::string& destination) {
    std::string to = destination;
    while (to.size() > 1 && to.back() == '/') to.pop_back();
    auto source = resolvedPath(parentOf(location));
    if (!source) return lastError();
    std::error_code error;
    Descriptor from(openRealFolder(*source, false, error));
    if (!from) return error;
    Descriptor into(openRealFolder(parentOf(to), true, error));
    if (!into) return error;
    if (renameWithoutReplacing(from.get(), nameOf(location), into.get(), nameOf(to)) != 0) return renameError(errno);
    return {};
}

std::optional<std::string> Trash::infoFileFor(const std::string& location) {
    if (location.empty() || location[0] != '/') return std::nullopt;
    std::string files = parentOf(location);
    if (nameOf(files) != "files") return std::nullopt;
    std::string trash = parentOf(files);
    std::string trashName = nameOf(trash);
    bool looksLikeTrash =
        trashName == "Trash" || trashName.rfind(".Trash-", 0) == 0 || nameOf(parentOf(trash)) == ".Trash";
    if (!looksLikeTrash) return std::nullopt;
    return trash + "/info/" + nameOf(location) + std::string(infoSuffix);
}

std::optional<std::string> Trash::originOf(const std::string& location) {
    auto infoPath = infoFileFor(location);
    if (!infoPath) return std::nullopt;
    auto text = readRegularFile(*infoPath, infoSizeLimit, false);
    if (!text) return std::nullopt;

    bool inGroup = false;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Trash Info]";
        } else if (inGroup && line.rfind("Path=", 0) == 0) {
            auto decoded = decodePath(line.substr(5));
            if (!decoded || decoded->empty()) return std::nullopt;
            if ((*decoded)[0] == '/') return decoded;
            auto top = topFolderOfTrash(parentOf(parentOf(location)));
            if (!top) return std::nullopt;
            return joined(*top, *decoded);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<FileIdentity> identityOf(const std::string& path) { return identityAt(AT_FDCWD, path); }

// Declared with the fixed folders, which share the identity of an entry.
std::optional<FileIdentity> identityIn(int folder, const std::string& name) { return identityAt(folder, name); }

bool Trash::stillHolds(const std::string& location, const FileIdentity& identity, const std::string& origin) {
    auto current = identityOf(location);
    if (!current || !current->sameItem(identity)) return false;
    if (origin.empty() || !infoFileFor(location)) return true;
    return originOf(location) == origin;
}

void Trash::forget(const std::string& location, const std::string& origin) {
    auto infoPath = infoFileFor(location);
    if (!infoPath || origin.empty()) return;
    if (originOf(location) == origin) ::unlink(infoPath->c_str());
}

} // namespace brightnook::platform
