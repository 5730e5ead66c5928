/*
 * Implements opening a path in steps and the chain of open folders. openPath opens a path whole,
 * in pieces shorter than PATH_MAX, or name by name, and openTop splits a path into its holding
 * folder and last name. FolderChain keeps Folder records from the top down: enter appends, leave
 * pops, and fd, parentFd and list act on the last record. open_ counts the descriptors held
 * against maximumOpen_. letGoOfOne closes the open one nearest the top, and reopen restores a
 * closed one from the nearest open folder above, checking its device and inode.
 */
#include "core/platform/linux/FolderChain.h"

#include <algorithm>
#include <cerrno>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brightnook::platform::detail {

namespace {

// Bytes handed to each getdents64 call.
constexpr std::size_t kListingBuffer = 65536;
// Pieces of a long path opened one after the other stay well below PATH_MAX.
constexpr std::size_t kPathPiece = 2048;

int openAt(int at, const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(at, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Identity is the device and inode, so a folder moved away and replaced by another of the same
// name is told apart.
bool sameFolder(int fd, const FolderChain::Folder& folder) {
    struct statx status {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &status) == 0 && deviceOf(status) == folder.device &&
        status.stx_ino == folder.inode;
}

} // namespace

int openPath(const std::string& path, const PathSteps& steps) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The whole path in one call first; only ENAMETOOLONG falls through to stepping.
    if (!steps.nameByName) {
        const int fd = openAt(steps.from, path.c_str(), steps.lastFlags, steps.mode);
        if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    }
    int at = steps.from;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end;
        if (steps.nameByName) {
            // A leading "/" is a step of its own, so "/a/b" is opened as "/", then "a", then "b".
            end = path[start] == '/' ? start + 1 : std::min(path.find('/', start), path.size());
        } else if (path.size() - start <= kPathPiece) {
            end = path.size();
        } else {
            // Cuts at the last slash within kPathPiece bytes: in a 5000-byte path with slashes at
            // 1500 and 2100, the first piece is the 1500 bytes before the slash at 1500.
            end = path.rfind('/', start + kPathPiece);
            // No slash within reach means one name is longer than a piece.
            if (end == std::string::npos || end <= start) {
                if (at != steps.from) ::close(at);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const std::string step = path.substr(start, end - start);
        start = end;
        while (start < path.size() && path[start] == '/') ++start;
        const int flags = start < path.size() ? steps.wayFlags : steps.lastFlags;
        int fd = openAt(at, step.c_str(), flags, steps.mode);
        // EEXIST is accepted, so a folder made by someone else in the meantime is simply entered.
        if (fd < 0 && errno == ENOENT && steps.nameByName && steps.makeMissing &&
            (::mkdirat(at, step.c_str(), 0777) == 0 || errno == EEXIST))
            fd = openAt(at, step.c_str(), flags, steps.mode);
        // errno is kept across close so a failed open reports its own reason.
        const int saved = errno;
        if (at != steps.from) ::close(at);
        if (fd < 0) {
            errno = saved;
            return -1;
        }
        at = fd;
    }
    return at;
}

// Joins the major and minor numbers into the one device number that Folder records and entries
// compare.
std::uint64_t deviceOf(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

bool isMountRoot(const struct statx& status) {
#ifdef STATX_ATTR_MOUNT_ROOT
    // The mask says whether the file system reported the attribute; only then does the attribute
    // itself count.
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#else
    (void)status;
    return false;
#endif
}

void describe(const struct statx& status, DirectoryEntry& entry) {
    using Type = DirectoryEntry::Type;
    const unsigned type = status.stx_mode & S_IFMT;
    entry.type = type == S_IFDIR ? Type::folder : type == S_IFREG ? Type::regularFile : Type::other;
    // 0 when the file system does not report a birth time.
    entry.created = (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : 0;
    entry.modified = (status.stx_mask & STATX_MTIME) ? status.stx_mtime.tv_sec : 0;
    entry.flags = 0;
    entry.fileID = status.stx_ino;
    entry.device = deviceOf(status);
    entry.links = (status.stx_mask & STATX_NLINK) ? status.stx_nlink : 1;
    // stx_blocks counts 512-byte units whatever the block size is: 8 blocks give 4096 bytes.
    entry.allocated = (status.stx_mask & STATX_BLOCKS) ? static_cast<std::int64_t>(status.stx_blocks) * 512 : 0;
    entry.logical = entry.type == Type::regularFile ? static_cast<std::int64_t>(status.stx_size) : 0;
}

int statusAt(int at, const char* name, unsigned mask, struct statx& status) {
    for (;;) {
        // AT_STATX_DONT_SYNC takes cached attributes rather than asking a network file system's
        // server.
        if (::statx(at, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, mask, &status) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

TopItem::~TopItem() {
    if (parent >= 0) ::close(parent);
}

void openTop(const std::string& path, TopItem& top, bool wholePathAllowed) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // Only an empty path reaches zero.
    if (end == 0) {
        top.error = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    // "a/b" gives the parent "a" and the name "b"; "b" gives "."; "/b" gives "/".
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    top.name = path.substr(start, end - start);
    if (top.name.empty() || top.name == "." || top.name == "..") {
        // "/", "a/." or "a/..": no folder holds the item under a name of its own.
        if (!wholePathAllowed) {
            // An empty name comes only from "/".
            top.error = std::make_error_code(top.name.empty() ? std::errc::device_or_resource_busy
                                                              : std::errc::invalid_argument);
            return;
        }
        top.name.assign(1, '.'); // (assigning "." trips a false -Wrestrict in GCC 12 at -O2)
        // The path up to `end` is opened whole, with "." or ".." resolved by the usual rules.
        top.parent = openPath(path.substr(0, end), {});
    } else {
        top.parent = openPath(slash == std::string::npos ? std::string(".")
                                  : slash == 0           ? std::string("/")
                                                         : path.substr(0, slash),
                              {});
    }
    // openPath set errno when it failed.
    if (top.parent < 0) top.error = std::error_code(errno, std::generic_category());
}

FolderChain::FolderChain(int base, std::size_t maximumOpen)
    : base_(base), maximumOpen_(std::max<std::size_t>(maximumOpen, 2)), buffer_(new unsigned char[kListingBuffer]) {}

FolderChain::~FolderChain() {
    for (Folder& folder : folders_)
        if (folder.fd >= 0) ::close(folder.fd);
}

int FolderChain::openHere(int at, const char* name) {
    for (;;) {
        const int fd = openAt(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // Only running out of descriptors is retried; any other error is returned as it is.
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
        // Out of descriptors: give one of ours back and try again, as long
        // as another than the one opened from is held.
        const std::size_t before = open_;
        std::size_t except = folders_.size();
        // The folder opened from is spared, since closing it would leave `at` invalid.
        for (std::size_t i = 0; i < folders_.size(); ++i)
            if (folders_[i].fd == at) except = i;
        letGoOfOne(except);
        // Nothing could be closed, so there is no point in trying again.
        if (open_ == before) {
            errno = EMFILE;
            return -1;
        }
    }
}

void FolderChain::letGoOfOne(std::size_t except) {
    // Scans from the top down, so the folders nearest the top are let go first and the bottom,
    // where the work is, stays open.
    for (std::size_t i = lowest_; i < folders_.size(); ++i) {
        if (folders_[i].fd < 0) {
            // lowest_ moves only over the let-go run that starts at it, which keeps its rule true.
            if (i == lowest_) ++lowest_;
            continue;
        }
        if (i == except) continue;
        ::close(folders_[i].fd);
        folders_[i].fd = -1;
        --open_;
        return;
    }
}

std::error_code FolderChain::enter(const std::string& name, std::uint64_t volume, bool mountRootAllowed) {
    // An empty chain enters from the base.
    const int at = folders_.empty() ? base_ : fd();
    if (at < 0) return {errno, std::generic_category()};
    const int child = openHere(at, name.c_str());
    if (child < 0) return {errno, std::generic_category()};
    struct statx status {};
    if (::statx(child, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &status) != 0) {
        const int error = errno;
        ::close(child);
        return {error, std::generic_category()};
    }
    // Checked on the folder opened, not on what the name showed before: a
    // mount placed there meanwhile is seen here.
    if (deviceOf(status) != volume || (!mountRootAllowed && isMountRoot(status))) {
        ::close(child);
        return std::make_error_code(std::errc::device_or_resource_busy);
    }
    Folder folder;
    folder.name = name;
    folder.fd = child;
    folder.device = deviceOf(status);
    folder.inode = status.stx_ino;
    folders_.push_back(std::move(folder));
    ++open_;
    // The folder just entered is exempt, so it is never the one let go.
    if (open_ > maximumOpen_) letGoOfOne(folders_.size() - 1);
    return {};
}

void FolderChain::leave() {
    const std::size_t count = folders_.size();
    Folder& last = folders_.back();
    // Only when the parent was let go while the last folder is still held.
    if (count >= 2 && folders_[count - 2].fd < 0 && last.fd >= 0) {
        // The folder above was let go: its descriptor comes back through
        // "..", accepted only when it is still the same folder.
        const int up = openHere(last.fd, "..");
        if (up >= 0 && sameFolder(up, folders_[count - 2])) {
            folders_[count - 2].fd = up;
            ++open_;
            // A folder below lowest_ holds a descriptor again, so lowest_ moves down to it.
            lowest_ = std::min(lowest_, count - 2);
        } else if (up >= 0) {
            ::close(up);
        }
    }
    if (last.fd >= 0) {
        ::close(last.fd);
        --open_;
    }
    folders_.pop_back();
    // lowest_ never stays past the end of the shortened chain.
    lowest_ = std::min(lowest_, folders_.size());
}

int FolderChain::fd() {
    Folder& last = folders_.back();
    return last.fd >= 0 ? last.fd : reopen(folders_.size() - 1);
}

int FolderChain::parentFd() {
    const std::size_t count = folders_.size();
    if (count <= 1) return base_;
    return folders_[count - 2].fd >= 0 ? folders_[count - 2].fd : reopen(count - 2);
}

int FolderChain::reopen(std::size_t index) {
    // Down from the nearest open folder above, name by name, never
    // following a link, each folder checked to be the one entered before.
    std::size_t first = index;
    while (first > 0 && folders_[first - 1].fd < 0) --first;
    int at = first == 0 ? base_ : folders_[first - 1].fd;
    bool temporary = false;
    for (std::size_t k = first; k <= index; ++k) {
        const int fd = openHere(at, folders_[k].name.c_str());
        const int error = errno;
        // Each descriptor on the way is closed once the next one is open; only the target joins
        // the chain.
        if (temporary) ::close(at);
        if (fd < 0) {
            errno = error;
            return -1;
        }
        if (!sameFolder(fd, folders_[k])) {
            ::close(fd);
            errno = ENOENT; // the folder is no longer where it was
            return -1;
        }
        if (k == index) {
            folders_[k].fd = fd;
            ++open_;
            lowest_ = std::min(lowest_, k);
            // The folder just reopened is exempt from being let go.
            if (open_ > maximumOpen_) letGoOfOne(k);
            return fd;
        }
        at = fd;
        temporary = true;
    }
    return -1; // not reached: index >= first
}

bool FolderChain::list(std::vector<Name>& names) {
    names.clear();
    const int at = fd();
    if (at < 0) return false;
    // From the beginning, even when the descriptor was read before.
    if (::lseek(at, 0, SEEK_SET) < 0) return false;
    for (;;) {
        long got;
        do {
            // getdents64 returns the bytes it filled, and 0 at the end of the folder.
            got = ::syscall(SYS_getdents64, at, buffer_.get(), kListingBuffer);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return false;
        if (got == 0) return true;
        for (long offset = 0; offset < got;) {
            const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + offset);
            if (record->d_reclen == 0) { // never trust a record that does not advance
                errno = EIO;
                return false;
            }
            offset += record->d_reclen;
            const char* name = record->d_name;
            if (!isListedName(name)) continue;
            names.push_back(Name{name, record->d_type});
        }
    }
}

} // namespace brightnook::platform::detail
