// Copies of files and folder trees that share blocks where the file system
// can, the atomic exchange of two paths, and the compressed flag of a file.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace brightnook::platform {

// Copies the bytes of the regular file open on `from` into the empty file
// open on `to`: one clone of the whole file (FICLONE) where the file system
// shares extents, else copy_file_range, else reads and writes.
std::error_code copyFileContent(int from, int to);

// Copies the extended attributes in the user namespace from one open file to another.
std::error_code copyUserAttributes(int from, int to);

// Copies the tree at `from` to `to`, which must not exist: folders made anew,
// regular files copied with copyFileContent, symbolic links as links; modes
// (set-user-ID and set-group-ID included), user extended attributes and
// modification times kept. Never follows a link and never enters another
// volume. An entry that is neither a folder, a file nor a link (a FIFO, a
// device, a socket), or a volume mounted inside, stops the copy with
// ENOTSUP or EXDEV. Entries for which `leaveOut(relative path)` answers true
// are not copied. On failure `failedPath` names the entry and the partial
// copy stays for the caller to remove.
std::error_code copyTree(const std::string& from, const std::string& to,
                         const std::function<bool(const std::string&)>& leaveOut, std::string* failedPath);

// Removes the tree at `path`: never follows a link, never enters another
// volume (EXDEV then, with what lies on the tree's own volume removed).
std::error_code removeTreeOnOneVolume(const std::string& path);

// Exchanges what two paths name in one step (renameat2 RENAME_EXCHANGE).
// Both must exist on the same volume: EXDEV otherwise, and nothing moves.
std::error_code exchangePaths(const std::string& first, const std::string& second);

// Whether the file system keeps the file compressed (STATX_ATTR_COMPRESSED).
bool isCompressedFile(const std::string& path);

// Asks the file system to compress what is written to the open file from now
// on (FS_COMPR_FL); false where it cannot.
bool requestCompression(int fd);

} // namespace brightnook::platform
