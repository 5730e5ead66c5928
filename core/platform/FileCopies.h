// Copies of files and folder trees that share blocks where the file system
// can, the atomic exchange of two paths, and the compressed flag of a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace brightnook::platform {

// Copies the bytes of the regular file open on `from` into the empty file
// open on `to`: one clone of the whole file (FICLONE) where the file system
// shares extents, else its data ranges alone (SEEK_DATA/SEEK_HOLE) with
// copy_file_range or reads and writes, so that holes stay holes.
std::error_code copyFileContent(int from, int to);

// Copies every extended attribute of one open file that can be read onto
// another: the user's own, access control lists (system.posix_acl_*) and the
// others the file system lets the caller set. The first failure is reported;
// the rest are still copied.
std::error_code copyExtendedAttributes(int from, int to);

// Gives the entry `name` of the folder open on `to` the very access ACL of
// the entry of that name in the folder open on `from`, and a folder its
// default ACL too: the same entries, or none where the original has none,
// so that nothing a folder's default ACL gave the entry when it was made
// stays. A link carries neither. Use "." for the folders themselves.
std::error_code copyAccessLists(int from, int to, const std::string& name);

// One entry a tree copy left out, and which file it is.
struct LeftOutFile {
    std::string relative;
    std::uint64_t device = 0, inode = 0;
};

// Copies the tree at `from` to `to`, which must not exist: folders made anew,
// regular files copied with copyFileContent, names of one file (hard links)
// linked again to one copy, symbolic links as links; modes (set-user-ID and
// set-group-ID included), extended attributes (copyExtendedAttributes) and
// modification times kept. Never follows a link and never enters another
// volume. An entry that is neither a folder, a file nor a link (a FIFO, a
// device, a socket), or a volume mounted inside, stops the copy with
// ENOTSUP or EXDEV. Regular files for which `leaveOut(relative path, inode)`
// answers true are not copied; they are listed in `leftOut` when given. On
// failure `failedPath` names the entry and the partial copy stays for the
// caller to remove.
using LeaveOut = std::function<bool(const std::string& relative, std::uint64_t inode)>;
std::error_code copyTree(const std::string& from, const std::string& to, const LeaveOut& leaveOut,
                         std::string* failedPath, std::vector<LeftOutFile>* leftOut = nullptr);

// The bytes the regular files and folders of the tree take on disk (blocks
// allocated), each file counted once however many names it has; links,
// folders of other volumes and what cannot be read count nothing.
std::int64_t allocatedBytesOfTree(const std::string& path);

// Opens `relative` below the folder open on `root`, one name at a time
// through real folders only: a symbolic link or anything but a folder on the
// way fails (ELOOP or ENOTDIR), and so does a link at the end. `flags` are
// those of the last step (O_NOFOLLOW and O_CLOEXEC are added). A descriptor,
// or -1 with errno set.
int openBelow(int root, const std::string& relative, int flags, mode_t mode = 0);

// Removes the tree at `path`: never follows a link, never enters another
// volume (EXDEV then, with what lies on the tree's own volume removed).
std::error_code removeTreeOnOneVolume(const std::string& path);

// Exchanges what two paths name in one step (renameat2 RENAME_EXCHANGE).
// Both must exist on the same volume: EXDEV otherwise, and nothing moves.
std::error_code exchangePaths(const std::string& first, const std::string& second);
// The same for `firstFolder/first` and `secondFolder/second`, names inside
// open folders.
std::error_code exchangePathsAt(int firstFolder, const std::string& first, int secondFolder, const std::string& second);

// Whether the file system keeps the file compressed (STATX_ATTR_COMPRESSED).
bool isCompressedFile(const std::string& path);

// Whether the file at `path` (a final link not followed) carries file
// capabilities (the "security.capability" extended attribute): privileges
// it gives whoever runs it, which a copy made by another owner would lose.
bool hasFileCapabilities(const std::string& path);

// Whether the item at `path` (a final link not followed) carries an inode
// flag that keeps even its owner from changing or removing it (immutable,
// append-only): only the administrator sets or clears such flags, and a copy
// does not carry them.
bool hasImmutableOrAppendFlag(const std::string& path);

// The extended attributes of the item at `path` (a final link not followed):
// each name with its value, in name order; none where the file system keeps
// none. Nothing when they cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> extendedAttributes(const std::string& path);

// Asks the file system to compress what is written to the open file from now
// on (FS_COMPR_FL); false where it cannot.
bool requestCompression(int fd);

} // namespace brightnook::platform
