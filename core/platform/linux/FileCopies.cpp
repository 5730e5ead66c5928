/*
 * Copies, measures and removes folder trees through descriptors opened with O_NOFOLLOW, staying on
 * the volume of the starting folder, and wraps Linux calls for extended attributes, access lists,
 * path exchanges and file flags. copyTree makes the top folder and lets TreeCopy walk it:
 * copyFolder lists names and passes each, by type, to copySubfolder, copyOrLinkFile or copyLink,
 * and finishFolder sets a folder's mode and times only after its content is in. File content goes
 * through copyFileContent, which tries a clone and otherwise copies the data ranges with
 * copyRange. removeTreeOnOneVolume and allocatedBytesOfTree walk trees the same way through
 * removeInside and addAllocated. Failures come back as std::error_code in the generic category.
 */
#include "core/platform/FileCopies.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/linux/FolderChain.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace brightnook::platform {

namespace {

// A zero or negative code becomes EIO, so a failure never reads as success: errorOf(0) gives EIO,
// not an empty error_code.
std::error_code errorOf(int code) { return {code > 0 ? code : EIO, std::generic_category()}; }

// The names in the folder open on `fd`, without "." and "..".
std::vector<std::string> namesIn(int fd, std::error_code& error) {
    std::vector<std::string> names;
    // fdopendir takes the descriptor it is given and closedir closes it, so a duplicate is used
    // and the caller's fd stays open.
    const int copy = ::dup(fd);
    if (copy < 0) {
        error = errorOf(errno);
        return names;
    }
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        error = errorOf(errno);
        ::close(copy);
        return names;
    }
    // The duplicate shares its position with fd, so the listing is rewound to start at the first
    // entry even if fd was read before.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    ::rewinddir(listing);
    // errno is cleared before each readdir, since a null result means the end when errno stays 0
    // and an error otherwise.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Names read before the error are still returned alongside it.
    if (errno != 0) error = errorOf(errno);
    return names;
}

// What `read(buffer, size)` answers, as the attribute calls answer: asked
// for the size first, then read, again while what it holds grows in between.
// Nothing when it fails, with errno telling why.
template <typename Read>
std::optional<std::string> sizedRead(const Read& read) {
    // At most four tries; ERANGE on the second call means the value grew after its size was asked,
    // so the size is asked again. After four ERANGE failures it gives nothing with errno still
    // ERANGE.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string bytes(std::size_t(size), '\0');
        // A size of 0 skips the second call and yields an empty string.
        const ssize_t got = size == 0 ? 0 : read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(std::size_t(got));
            return bytes;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    return std::nullopt;
}

// The value of the extended attribute `attribute` of `path` (a final link
// not followed) in `value`: nothing where it has none, or where its file
// system keeps none of that kind.
std::error_code attributeOf(const std::string& path, const char* attribute, std::optional<std::string>& value) {
    value =
        sizedRead([&](char* buffer, std::size_t size) { return ::lgetxattr(path.c_str(), attribute, buffer, size); });
    // ENODATA (no such attribute) and ENOTSUP (the file system keeps none) leave value empty
    // without an error.
    if (value || errno == ENODATA || errno == ENOTSUP) return {};
    return errorOf(errno);
}

// The top's relative path is empty, so joined("", "a") is "a" and joined("a", "b") is "a/b".
std::string joined(const std::string& base, const std::string& name) { return base.empty() ? name : base + "/" + name; }

// The state of one copyTree run; the three pointers come from the caller and may be null except
// leaveOut.
struct TreeCopy {
    dev_t device = 0;
    const LeaveOut* leaveOut = nullptr;
    std::string* failedPath = nullptr;
    std::vector<LeftOutFile>* leftOut = nullptr;
    // Files with more than one name: where their first name was copied to
    // (the copy's folder, kept open, and the name in it).
    struct FirstCopy {
        std::shared_ptr<Descriptor> folder;
        std::string name;
    };
    // Keyed by inode alone, which is enough because copyFolder refuses entries on any device but
    // the top's.
    std::map<ino_t, FirstCopy> linked;
    // Once a file with several names is left out, its other names are left out too, without asking
    // leaveOut again.
    std::set<ino_t> leftOutInodes;

    // Returns the error unchanged; each enclosing copyFolder calls this again on the way up, and
    // only the first path set stays.
    std::error_code fail(const std::string& relative, std::error_code error) const {
        // The deepest entry that failed names the failure.
        if (failedPath && failedPath->empty()) *failedPath = relative;
        return error;
    }

    // Stops at the first entry that fails; what was copied so far stays in the destination.
    std::error_code copyFolder(int from, const std::shared_ptr<Descriptor>& to, const std::string& relative) {
        std::error_code error;
        const auto names = namesIn(from, error);
        if (error) return fail(relative, error);
        for (const std::string& name : names) {
            const std::string path = joined(relative, name);
            struct stat status {};
            if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(path, errorOf(errno));
            // A mount below the top is not crossed: its entry fails the copy with EXDEV.
            if (status.st_dev != device) return fail(path, errorOf(EXDEV));
            // Only regular files can be left out; leaveOut gets the path relative to the top and
            // the inode.
            if (S_ISREG(status.st_mode) &&
                (leftOutInodes.count(status.st_ino) || (leaveOut && *leaveOut && (*leaveOut)(path, status.st_ino)))) {
                if (status.st_nlink > 1) leftOutInodes.insert(status.st_ino);
                // Each left-out name is recorded, including later names of an already left-out
                // file.
                if (leftOut) leftOut->push_back({path, std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)});
                continue;
            }
            if (S_ISDIR(status.st_mode))
                error = copySubfolder(from, to->get(), name, path, status);
            else if (S_ISREG(status.st_mode))
                error = copyOrLinkFile(from, to, name, status);
            else if (S_ISLNK(status.st_mode))
                error = copyLink(from, to->get(), name, status);
            else
                error = errorOf(ENOTSUP);
            if (error) return fail(path, error);
        }
        return {};
    }

    std::error_code copySubfolder(int from, int to, const std::string& name, const std::string& path,
                                  const struct stat& status) {
        const Descriptor source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (source.get() < 0) return errorOf(errno);
        // The folder is made 0700 so that entries can be written into it; finishFolder sets its
        // real mode afterwards. mkdirat fails with EEXIST where the name already exists.
        if (::mkdirat(to, name.c_str(), 0700) != 0) return errorOf(errno);
        const auto destination =
            std::make_shared<Descriptor>(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (destination->get() < 0) return errorOf(errno);
        if (auto error = copyFolder(source.get(), destination, path)) return error;
        return finishFolder(source.get(), destination->get(), status);
    }

    // Failures to copy attributes or set times are ignored; only fchmod's is reported. Times come
    // last because adding entries changes the folder's modification time.
    static std::error_code finishFolder(int source, int destination, const struct stat& status) {
        copyExtendedAttributes(source, destination);
        if (::fchmod(destination, status.st_mode & 07777) != 0) return errorOf(errno);
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        ::futimens(destination, times);
        return {};
    }

    std::error_code copyOrLinkFile(int from, const std::shared_ptr<Descriptor>& to, const std::string& name,
                                   const struct stat& status) {
        // A further name of a file already copied becomes a hard link to that copy, so the copied
        // tree shares files as the source does. The map's shared descriptor keeps the first copy's
        // folder open after its copyFolder returns.
        if (status.st_nlink > 1) {
            const auto first = linked.find(status.st_ino);
            if (first != linked.end()) {
                if (::linkat(first->second.folder->get(), first->second.name.c_str(), to->get(), name.c_str(), 0) != 0)
                    return errorOf(errno);
                return {};
            }
        }
        if (auto error = copyFile(from, to->get(), name, status)) return error;
        // Recorded only after the copy succeeded, so a failed copy is never linked to.
        if (status.st_nlink > 1) linked[status.st_ino] = {to, name};
        return {};
    }

    static std::error_code copyFile(int from, int to, const std::string& name, const struct stat& status) {
        // O_NONBLOCK keeps an entry swapped for a FIFO since fstatat from blocking the open; the
        // check below then refuses it.
        const Descriptor source(::openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (source.get() < 0) return errorOf(errno);
        struct stat opened {};
        if (::fstat(source.get(), &opened) != 0) return errorOf(errno);
        // A differing inode means the name was replaced after fstatat.
        if (!S_ISREG(opened.st_mode) || opened.st_ino != status.st_ino) return errorOf(ENOTSUP);
        // O_EXCL never overwrites an existing name; 0600 lets the owner write until fchmod sets
        // the source's mode.
        const Descriptor destination(
            ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (destination.get() < 0) return errorOf(errno);
        if (auto error = copyFileContent(source.get(), destination.get())) return error;
        copyExtendedAttributes(source.get(), destination.get());
        if (::fchmod(destination.get(), status.st_mode & 07777) != 0) return errorOf(errno);
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        // Times are set after the content, since writing changes the modification time.
        if (::futimens(destination.get(), times) != 0) return errorOf(errno);
        return {};
    }

    static std::error_code copyLink(int from, int to, const std::string& name, const struct stat& status) {
        std::string target(4096, '\0');
        const ssize_t length = ::readlinkat(from, name.c_str(), target.data(), target.size());
        if (length < 0) return errorOf(errno);
        // readlinkat does not add a terminator and silently cuts a longer target, so filling all
        // 4096 bytes is taken as too long.
        if (std::size_t(length) >= target.size()) return errorOf(ENAMETOOLONG);
        target.resize(std::size_t(length));
        if (::symlinkat(target.c_str(), to, name.c_str()) != 0) return errorOf(errno);
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        ::utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
};

// Adds the allocated bytes below the folder open on `folder` to `total`,
// each file once.
void addAllocated(int folder, dev_t device, std::set<std::pair<dev_t, ino_t>>& seen, std::int64_t& total) {
    // Listing errors are ignored, so unreadable parts count as zero; entries on another device are
    // neither counted nor entered.
    std::error_code error;
    for (const std::string& name : namesIn(folder, error)) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_dev != device) continue;
        if (S_ISREG(status.st_mode)) {
            // insert fails for a second name of the same file: a file of 8 blocks with two names
            // adds 4096 bytes once.
            if (status.st_nlink > 1 && !seen.insert({status.st_dev, status.st_ino}).second) continue;
            total += std::int64_t(status.st_blocks) * 512;
        } else if (S_ISDIR(status.st_mode)) {
            total += std::int64_t(status.st_blocks) * 512;
            const Descriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() >= 0) addAllocated(inner.get(), device, seen, total);
        }
    }
}

// Copies [offset, offset + length) with copy_file_range, then with positioned
// reads and writes where the kernel cannot.
std::error_code copyRange(int from, int to, off_t offset, off_t length, std::vector<char>& buffer) {
    // in and out are set from done on each pass, so the fallback loop below continues where
    // copy_file_range stopped.
    off_t done = 0;
    while (done < length) {
        loff_t in = offset + done, out = offset + done;
        const ssize_t copied = ::copy_file_range(from, &in, to, &out, std::size_t(length - done), 0);
        if (copied < 0 && errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these files; the rest is copied with
        // pread and pwrite.
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
        if (copied < 0) return errorOf(errno);
        if (copied == 0) return {}; // the file shrank under us: copy what there is
        done += copied;
    }
    // Allocated once, 1 MiB, and reused for every range of the same file through the caller's
    // vector.
    if (buffer.empty()) buffer.resize(1 << 20);
    while (done < length) {
        const ssize_t got = ::pread(from, buffer.data(),
                                    std::size_t(std::min<off_t>(off_t(buffer.size()), length - done)), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errorOf(errno);
        if (got == 0) return {};
        ssize_t written = 0;
        while (written < got) {
            const ssize_t wrote =
                ::pwrite(to, buffer.data() + written, std::size_t(got - written), offset + done + written);
            if (wrote < 0 && errno == EINTR) continue;
            // A write of zero bytes is taken as EIO so that the loop cannot spin.
            if (wrote <= 0) return errorOf(wrote < 0 ? errno : EIO);
            written += wrote;
        }
        done += got;
    }
    return {};
}

// Goes on after a failure and returns the first one; entries on a device other than `device` are
// left in place and report EXDEV.
std::error_code removeInside(int folder, dev_t device) {
    std::error_code error;
    const auto names = namesIn(folder, error);
    if (error) return error;
    std::error_code first;
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !first) first = errorOf(errno);
            continue;
        }
        if (status.st_dev != device) {
            if (!first) first = errorOf(EXDEV);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            const Descriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() < 0) {
                if (!first) first = errorOf(errno);
                continue;
            }
            struct stat opened {};
            // Checked again on the opened folder, as the entry may have changed since fstatat.
            if (::fstat(inner.get(), &opened) != 0 || opened.st_dev != device) {
                if (!first) first = errorOf(EXDEV);
                continue;
            }
            // A folder of our own made read-only (copied from a bundle) is
            // opened up so that its entries can go.
            if (opened.st_uid == ::geteuid() && (opened.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmod(inner.get(), (opened.st_mode & 07777) | S_IRWXU);
            if (auto innerError = removeInside(inner.get(), device)) {
                if (!first) first = innerError;
                continue;
            }
            // ENOENT is ignored here and below: an entry already gone counts as removed.
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first)
                first = errorOf(errno);
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT && !first) {
            first = errorOf(errno);
        }
    }
    return first;
}

} // namespace

// FICLONE lets file systems that support it share the source's blocks; otherwise the ranges are
// copied. Example: a 10 MiB file with data only in its first 1 MiB: SEEK_DATA gives 0, SEEK_HOLE 1
// MiB, that range is copied, the next SEEK_DATA gives ENXIO, and ftruncate sets 10 MiB.
std::error_code copyFileContent(int from, int to) {
    if (::ioctl(to, FICLONE, from) == 0) return {};
    struct stat status {};
    if (::fstat(from, &status) != 0) return errorOf(errno);
    // Only the data ranges are copied; what lies between stays a hole, and
    // the length is set at the end.
    std::vector<char> buffer;
    off_t at = 0;
    while (at < status.st_size) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break; // nothing but a hole to the end
        if (data < 0) data = at;               // no SEEK_DATA here: copy it all
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        // Where SEEK_HOLE fails or points past the size read at the start, the range runs to that
        // size.
        if (hole < 0 || hole > status.st_size) hole = status.st_size;
        // Stops when no progress is possible, so the loop always ends.
        if (hole <= data) break;
        if (auto error = copyRange(from, to, data, hole - data, buffer)) return error;
        at = hole;
    }
    // Gives the copy the source's length even where the tail is a hole, and cuts a longer
    // destination.
    if (::ftruncate(to, status.st_size) != 0) return errorOf(errno);
    return {};
}

// The list holds names each ended by a NUL. A value that cannot be read, including one that grew
// between its two reads, is skipped; the first failure to set one is returned after all names are
// tried.
std::error_code copyExtendedAttributes(int from, int to) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return size < 0 && errno != ENOTSUP ? errorOf(errno) : std::error_code();
    std::string names(std::size_t(size), '\0');
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0) return errorOf(errno);
    names.resize(std::size_t(got));
    std::error_code first;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.empty()) continue;
        const ssize_t valueSize = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (valueSize < 0) continue;
        std::string value(std::size_t(valueSize), '\0');
        const ssize_t read = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (read < 0) continue;
        if (::fsetxattr(to, name.c_str(), value.data(), std::size_t(read), 0) != 0 && !first) {
            // Labels that only the system may set (security.*) are not the
            // user's to copy; everything else that fails is reported.
            if (!(name.starts_with("security.") && (errno == EPERM || errno == ENOTSUP || errno == EACCES)))
                first = errorOf(errno);
        }
    }
    return first;
}

// Makes the POSIX access lists of `name` in `to` match those of `name` in `from`, working on the
// paths pathThrough gives for the two folders. Links are skipped, and the default list is handled
// only for folders.
std::error_code copyAccessLists(int from, int to, const std::string& name) {
    struct stat status {};
    if (::fstatat(to, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errorOf(errno);
    if (S_ISLNK(status.st_mode)) return {};
    const std::string source = pathThrough(from) + "/" + name, target = pathThrough(to) + "/" + name;
    for (const char* list : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (!S_ISDIR(status.st_mode) && std::string_view(list) == "system.posix_acl_default") continue;
        std::optional<std::string> was, now;
        if (auto error = attributeOf(source, list, was)) return error;
        if (auto error = attributeOf(target, list, now)) return error;
        if (was == now) continue;
        const bool done = was ? ::lsetxattr(target.c_str(), list, was->data(), was->size(), 0) == 0
                              : ::lremovexattr(target.c_str(), list) == 0 || errno == ENODATA;
        if (!done) return errorOf(errno);
    }
    return {};
}

// `to` must not exist yet, or mkdir fails with EEXIST. Failures before the walk or in the last
// finishFolder leave failedPath untouched.
std::error_code copyTree(const std::string& from, const std::string& to, const LeaveOut& leaveOut,
                         std::string* failedPath, std::vector<LeftOutFile>* leftOut) {
    const Descriptor source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0) return errorOf(errno);
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) return errorOf(errno);
    if (::mkdir(to.c_str(), 0700) != 0) return errorOf(errno);
    const auto destination =
        std::make_shared<Descriptor>(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (destination->get() < 0) return errorOf(errno);
    TreeCopy copy;
    copy.device = status.st_dev;
    copy.leaveOut = &leaveOut;
    copy.failedPath = failedPath;
    copy.leftOut = leftOut;
    if (auto error = copy.copyFolder(source.get(), destination, "")) return error;
    return TreeCopy::finishFolder(source.get(), destination->get(), status);
}

std::int64_t allocatedBytesOfTree(const std::string& path) {
    // No O_DIRECTORY: a path that is not a folder is measured as well, and O_NONBLOCK keeps a FIFO
    // from blocking the open.
    const Descriptor folder(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // An unopenable path counts as 0 bytes, not as an error.
    if (folder.get() < 0) return 0;
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return 0;
    // The top counts its own blocks, at 512 bytes each, even when it is a folder.
    std::int64_t total = std::int64_t(status.st_blocks) * 512;
    if (S_ISDIR(status.st_mode)) {
        std::set<std::pair<dev_t, ino_t>> seen;
        addAllocated(folder.get(), status.st_dev, seen, total);
    }
    return total;
}

// Refuses any empty part: "" (start 0 passes 0 <= 0), "/a", "a//b" and "a/" each fail with EINVAL,
// as does any "." or ".." part.
int openBelow(int root, const std::string& relative, int flags, mode_t mode) {
    // Only a plain relative path: no leading "/", no "." or ".." on the way.
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string_view part(relative.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            return -1;
        }
        start = end + 1;
    }
    detail::PathSteps steps;
    // Both the steps on the way and the last name get O_NOFOLLOW, starting from `root`.
    steps.nameByName = true;
    steps.wayFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    steps.lastFlags = flags | O_NOFOLLOW;
    steps.from = root;
    steps.mode = mode;
    return detail::openPath(relative, steps);
}

// A missing path counts as removed; a file or link is unlinked; a folder is emptied on its own
// volume and then removed.
std::error_code removeTreeOnOneVolume(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? std::error_code() : errorOf(errno);
    if (!S_ISDIR(status.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : errorOf(errno);
    {
        const Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) return errorOf(errno);
        // The top, if owned by the caller and read-only, is opened up so its entries can go.
        if (status.st_uid == ::geteuid() && (status.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(folder.get(), (status.st_mode & 07777) | S_IRWXU);
        // The block ends here so the descriptor closes before rmdir.
        if (auto error = removeInside(folder.get(), status.st_dev)) return error;
    }
    return ::rmdir(path.c_str()) == 0 ? std::error_code() : errorOf(errno);
}

std::error_code exchangePaths(const std::string& first, const std::string& second) {
    return exchangePathsAt(AT_FDCWD, first, AT_FDCWD, second);
}

std::error_code exchangePathsAt(int firstFolder, const std::string& first, int secondFolder,
                                const std::string& second) {
    // RENAME_EXCHANGE swaps both names in one step; both must exist.
    if (::renameat2(firstFolder, first.c_str(), secondFolder, second.c_str(), RENAME_EXCHANGE) != 0)
        return errorOf(errno);
    return {};
}

bool isCompressedFile(const std::string& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) return false;
    // The flag counts only where the mask says the file system reports it.
    return (status.stx_attributes_mask & STATX_ATTR_COMPRESSED) && (status.stx_attributes & STATX_ATTR_COMPRESSED);
}

bool hasImmutableOrAppendFlag(const std::string& path) {
    struct statx status {};
    // Asking for no fields still returns the attribute bits and their mask.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &status) != 0) return false;
    return status.stx_attributes & status.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
}

bool hasFileCapabilities(const std::string& path) {
    // A size query only: true where the attribute exists, whatever its value.
    return ::lgetxattr(path.c_str(), "security.capability", nullptr, 0) >= 0;
}

// Names sorted with their values; a file system without extended attributes gives an empty list,
// and any value that cannot be read gives nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> extendedAttributes(const std::string& path) {
    const auto names =
        sizedRead([&](char* buffer, std::size_t size) { return ::llistxattr(path.c_str(), buffer, size); });
    if (!names) {
        if (errno == ENOTSUP) return std::vector<std::pair<std::string, std::string>>{};
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> attributes;
    for (std::size_t at = 0; at < names->size();) {
        std::string name = names->c_str() + at;
        at += name.size() + 1;
        if (!name.empty()) attributes.emplace_back(std::move(name), std::string());
    }
    std::sort(attributes.begin(), attributes.end());
    for (auto& [name, value] : attributes) {
        const auto read = sizedRead([&, &name = name](char* buffer, std::size_t size) {
            return ::lgetxattr(path.c_str(), name.c_str(), buffer, size);
        });
        if (!read) return std::nullopt;
        value = *read;
    }
    return attributes;
}

bool requestCompression(int fd) {
    int flags = 0;
    // The current flags are read first so that setting compression keeps the others.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags |= FS_COMPR_FL;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

} // namespace brightnook::platform
