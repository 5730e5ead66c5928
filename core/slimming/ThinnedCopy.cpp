// The thinned copy of a bundle: every entry copied, the planned files written
// with their Apple silicon code alone.
#include "core/slimming/ThinnedCopy.h"

#include "core/foundation/MachO.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

namespace {

std::error_code lastError() { return {errno > 0 ? errno : EIO, std::generic_category()}; }

// Puts a folder's permission bits back when it goes away, if they were changed.
class FolderWritable final {
public:
    FolderWritable(int folder, mode_t mode) : folder_(folder), mode_(mode) {
        if (!(mode_ & S_IWUSR)) changed_ = ::fchmod(folder_, mode_ | S_IWUSR) == 0;
    }
    ~FolderWritable() {
        if (changed_) ::fchmod(folder_, mode_);
    }
    FolderWritable(const FolderWritable&) = delete;
    FolderWritable& operator=(const FolderWritable&) = delete;

private:
    int folder_;
    mode_t mode_;
    bool changed_ = false;
};

// A path below a folder that names no way up and no way around: no "..",
// ".", empty or absolute part.
bool isPlainRelative(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isChangeOfFolders(int error) { return error == ELOOP || error == ENOTDIR || error == ENOENT; }

// The folder that holds `relative` below `root`, reached through real folders only.
platform::Descriptor folderOf(int root, const std::string& relative) {
    const std::string parent = deletingLastComponent(relative);
    if (parent == relative || parent.empty() || parent == ".")
        return platform::Descriptor(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    return platform::Descriptor(platform::openBelow(root, parent, O_RDONLY | O_DIRECTORY));
}

// Gives the thinned file at `first` every other name in `names` (hard links).
std::error_code linkNames(int root, const std::string& first, const std::vector<std::string>& names) {
    const platform::Descriptor from = folderOf(root, first);
    if (from.get() < 0) return lastError();
    for (const std::string& name : names) {
        if (name == first) continue;
        const platform::Descriptor to = folderOf(root, name);
        if (to.get() < 0) return lastError();
        const FolderWritable writable(to.get(), [&] {
            struct stat status {};
            ::fstat(to.get(), &status);
            return mode_t(status.st_mode & 07777);
        }());
        if (::linkat(from.get(), lastComponent(first).c_str(), to.get(), lastComponent(name).c_str(), 0) != 0)
            return lastError();
    }
    return {};
}

// Writes the Apple silicon code alone of `relative` below the original's
// root into the copy, under the same name; the bytes it freed.
SlimResult<std::int64_t> thin(int originalRoot, int copyRoot, const std::string& relative, bool compress) {
    const std::string name = lastComponent(relative);
    // Both sides are reached from their roots through real folders only: a
    // folder swapped for a link since the plan is refused, never followed.
    const platform::Descriptor source(platform::openBelow(originalRoot, relative, O_RDONLY | O_NONBLOCK));
    if (source.get() < 0) {
        if (isChangeOfFolders(errno)) return changedWhileSlimming(relative);
        return SlimError::failure("Cannot read " + name, lastError());
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return changedWhileSlimming(relative);
    const auto fat = MachO::fatFile(source.get());

    const platform::Descriptor folder = folderOf(copyRoot, relative);
    if (folder.get() < 0) {
        if (isChangeOfFolders(errno)) return changedWhileSlimming(relative);
        return SlimError::failure("Cannot read the folder of " + name, lastError());
    }
    struct stat folderStatus {};
    if (::fstat(folder.get(), &folderStatus) != 0)
        return SlimError::failure("Cannot read the folder of " + name, lastError());
    const FolderWritable writable(folder.get(), folderStatus.st_mode & 07777);

    const std::string temporary = name + ".brightnook";
    const platform::Descriptor target(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) return SlimError::failure("Cannot write " + name, lastError());
    const auto finish = [&]() -> std::error_code {
        platform::copyExtendedAttributes(source.get(), target.get());
        if (::fchmod(target.get(), status.st_mode & 07777) != 0) return lastError();
        if (compress) platform::requestCompression(target.get());
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(target.get(), times) != 0) return lastError();
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) return lastError();
        return {};
    };
    const auto failed = [&](const std::string& what, std::error_code error) -> SlimResult<std::int64_t> {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return SlimError::failure(what + name, error);
    };

    if (!fat || !fat->canDropIntel()) {
        // Nothing to drop any more: the copy gets the file as it is.
        std::error_code error = platform::copyFileContent(source.get(), target.get());
        if (!error) error = finish();
        if (error) return failed("Cannot copy ", error);
        return std::int64_t(0);
    }

    const std::int64_t before = std::int64_t(status.st_blocks) * 512;
    if (auto error = MachO::writeArmOnly(*fat, source.get(), target.get()))
        return failed("Cannot write the Apple silicon code of ", error);
    if (auto error = finish()) return failed("Cannot replace ", error);
    struct stat after {};
    if (::fstat(target.get(), &after) != 0) return SlimError::failure("Cannot read " + name, lastError());
    return before - std::int64_t(after.st_blocks) * 512;
}

// Gives the entry `name` of the copy's folder open on `copy` (the folder
// itself when `name` is ".") the owner, group, mode and ACLs of the entry of
// the same name in the original's folder open on `original`, whose status is
// `was`, whatever made it and whatever its folder's default ACL gave it; a
// link keeps its own mode.
std::error_code giveOwnerAndMode(int original, int copy, const std::string& name, const struct stat& was) {
    struct stat now {};
    if (::fstatat(copy, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    const bool chowned = now.st_uid != was.st_uid || now.st_gid != was.st_gid;
    if (chowned && ::fchownat(copy, name.c_str(), was.st_uid, was.st_gid, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    // An ACL set or taken away changes the mode's group bits, and a change
    // of owner clears the set-ID bits: the mode goes on after both.
    if (auto error = platform::copyAccessLists(original, copy, name)) return error;
    if (::fstatat(copy, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISLNK(now.st_mode) && (chowned || (now.st_mode & 07777) != (was.st_mode & 07777)) &&
        ::fchmodat(copy, name.c_str(), was.st_mode & 07777, 0) != 0)
        return lastError();
    return {};
}

// Gives every entry below the copy's folder open on `copy` the owner, group,
// mode and ACLs of the entry of the same path below the original's folder open on
// `original`, links included and never followed, the folders last. The path
// below the bundle of an entry that cannot be given them goes to `failed`.
std::error_code keepOwners(int original, int copy, const std::string& below, std::string& failed) {
    const auto names = namesIn(copy);
    if (!names) {
        failed = below;
        return lastError();
    }
    for (const std::string& name : *names) {
        const std::string path = below.empty() ? name : below + "/" + name;
        failed = path;
        struct stat was {
        }, now{};
        if (::fstatat(original, name.c_str(), &was, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(copy, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            (was.st_mode & S_IFMT) != (now.st_mode & S_IFMT))
            return std::error_code(ESTALE, std::generic_category());
        if (S_ISDIR(now.st_mode)) {
            const platform::Descriptor from(
                ::openat(original, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const platform::Descriptor to(
                ::openat(copy, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (from.get() < 0 || to.get() < 0) return lastError();
            if (auto error = keepOwners(from.get(), to.get(), path, failed)) return error;
            failed = path;
        }
        if (auto error = giveOwnerAndMode(original, copy, name, was)) return error;
    }
    return {};
}

} // namespace

std::optional<std::vector<std::string>> namesIn(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

SlimError changedWhileSlimming(const std::string& relative) {
    return SlimError::failure("The app changed while it was being slimmed (" + relative + ")",
                              std::error_code(ESTALE, std::generic_category()));
}

SlimResult<std::int64_t> makeThinnedCopy(int originalRoot, const std::string& clone, const std::vector<SlimFile>& files,
                                         const std::function<void(double)>& progress) {
    // The files about to be thinned are written once, from the original,
    // instead of being copied first and rewritten after; each is reached
    // through real folders only, and every name of one (hard links) stays a
    // name of its one thinned copy.
    std::set<std::uint64_t> thinnedFiles;
    for (const SlimFile& file : files) {
        if (!isPlainRelative(file.relativePath)) return changedWhileSlimming(file.relativePath);
        const platform::Descriptor fd(platform::openBelow(originalRoot, file.relativePath, O_PATH));
        struct stat status {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return changedWhileSlimming(file.relativePath);
        thinnedFiles.insert(std::uint64_t(status.st_ino));
    }
    std::string failedPath;
    std::vector<platform::LeftOutFile> leftOut;
    if (auto error = platform::copyTree(
            platform::pathThrough(originalRoot) + "/.", clone,
            [&](const std::string&, std::uint64_t inode) { return thinnedFiles.count(inode) > 0; }, &failedPath,
            &leftOut))
        return SlimError::failure("Cannot copy " + (failedPath.empty() ? lastComponent(clone) : failedPath), error);
    std::map<std::uint64_t, std::vector<std::string>> names; // of each file left out, in listing order
    for (const auto& file : leftOut) names[file.inode].push_back(file.relative);
    std::map<std::string, std::uint64_t> inodeOf;
    for (const auto& file : leftOut) inodeOf[file.relative] = file.inode;

    const platform::Descriptor copyRoot(::open(clone.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (copyRoot.get() < 0) return SlimError::failure("Cannot read the copy", lastError());
    const std::size_t count = files.size();
    std::int64_t thinnedBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (progress) progress(double(i) / double(count));
        const SlimFile& file = files[i];
        const auto inode = inodeOf.find(file.relativePath);
        if (inode == inodeOf.end()) return changedWhileSlimming(file.relativePath);
        auto& group = names[inode->second];
        if (group.empty()) continue; // another name of a file already thinned
        auto freed = thin(originalRoot, copyRoot.get(), file.relativePath, file.isCompressed);
        if (!freed) return freed.error();
        thinnedBytes += *freed;
        if (auto error = linkNames(copyRoot.get(), file.relativePath, group))
            return SlimError::failure("Cannot link " + lastComponent(file.relativePath), error);
        group.clear();
    }
    // Names left out that no planned file reached cannot be: the copy would
    // lack them.
    for (const auto& [inode, group] : names)
        if (!group.empty()) return changedWhileSlimming(group.front());
    // Every entry, the top folder included, is the original's owner's, with
    // its group, mode and ACLs: whoever makes the copy, it grants nobody more
    // than the original did. What cannot be given so fails the copy.
    std::string failed;
    struct stat top {};
    std::error_code error = keepOwners(originalRoot, copyRoot.get(), {}, failed);
    if (!error) {
        failed = lastComponent(clone);
        if (::fstat(originalRoot, &top) != 0)
            error = lastError();
        else
            error = giveOwnerAndMode(originalRoot, copyRoot.get(), ".", top);
    }
    if (error.value() == ESTALE && error.category() == std::generic_category()) return changedWhileSlimming(failed);
    if (error) return SlimError::failure("Cannot give " + failed + " its owner", error);
    return thinnedBytes;
}

} // namespace brightnook
