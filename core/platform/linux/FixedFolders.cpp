/*
 * Works with folders by descriptor and by identity on Linux. It opens an absolute folder path one
 * name at a time without following links or "..". It turns a folder into a handle string that
 * findByHandle later parses back: the file system id, then the handle type, then the handle bytes.
 * It also tells whether two descriptors lie on one mount and names a descriptor through procfs.
 */
#include "core/platform/FixedFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brightnook::platform {

int openFolderWithoutLinks(const std::string& path) {
    // The walk starts at "/", so a relative path is refused.
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // The folders on the way are only passed through, which a folder the
    // user may search but not list allows; the last one is opened to be
    // read when it may be.
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 1;
    while (folder >= 0 && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        // ".." is refused with EINVAL, so the walk never climbs above a folder the path names.
        const int next = name == ".." ? (errno = EINVAL, -1)
                                      : ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno; it is saved so that the reason a failed openat gives reaches the
        // caller.
        const int saved = errno;
        ::close(folder);
        errno = saved;
        folder = next;
    }
    if (folder < 0) return folder;
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // When the folder cannot be read, the O_PATH descriptor is returned, which can still open
    // items under it.
    if (readable < 0) return folder;
    ::close(folder);
    return readable;
}

std::optional<std::string> folderHandle(int folder) {
    union {
        file_handle handle;
        char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } space{};
    // Tells the kernel how much room follows the header for the handle's bytes.
    space.handle.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    struct statfs system {};
    // AT_EMPTY_PATH with "" names the folder descriptor itself.
    if (::name_to_handle_at(folder, "", &space.handle, &mount, AT_EMPTY_PATH) != 0 || ::fstatfs(folder, &system) != 0)
        return std::nullopt;
    // The file system's own number (another disk that takes the device's
    // number later has another), the handle's type, then its bytes.
    std::string handle(reinterpret_cast<const char*>(&system.f_fsid), sizeof system.f_fsid);
    handle.append(reinterpret_cast<const char*>(&space.handle.handle_type), sizeof space.handle.handle_type);
    handle.append(reinterpret_cast<const char*>(space.handle.f_handle), space.handle.handle_bytes);
    return handle;
}

HandleAnswer findByHandle(int onFileSystem, const std::string& handle) {
    union {
        file_handle handle;
        char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } space{};
    struct statfs system {};
    // `head` is the number of bytes before the handle's own bytes.
    const std::size_t fsidSize = sizeof system.f_fsid, head = fsidSize + sizeof space.handle.handle_type;
    // No handle bytes at all, more than the buffer holds, or another file system's id: nothing can
    // be said.
    if (handle.size() <= head || handle.size() - head > MAX_HANDLE_SZ || ::fstatfs(onFileSystem, &system) != 0 ||
        std::memcmp(&system.f_fsid, handle.data(), fsidSize) != 0)
        return HandleAnswer::unknown;
    std::memcpy(&space.handle.handle_type, handle.data() + fsidSize, sizeof space.handle.handle_type);
    space.handle.handle_bytes = static_cast<unsigned>(handle.size() - head);
    std::memcpy(space.handle.f_handle, handle.data() + head, space.handle.handle_bytes);
    const int found = ::open_by_handle_at(onFileSystem, &space.handle, O_PATH | O_CLOEXEC);
    if (found >= 0) {
        ::close(found);
        return HandleAnswer::there;
    }
    // ESTALE says the file system no longer holds the item; any other failure, a lack of privilege
    // included, leaves it unknown.
    return errno == ESTALE ? HandleAnswer::gone : HandleAnswer::unknown;
}

bool onOneMount(int folder, int other) {
    struct statx one {
    }, two{};
    if (::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &one) != 0 ||
        ::statx(other, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &two) != 0)
        return false;
    // Different devices can never be one mount.
    if (one.stx_dev_major != two.stx_dev_major || one.stx_dev_minor != two.stx_dev_minor) return false;
    // Without mount ids (an old kernel), one device is as far as it can be told.
    if (!(one.stx_mask & STATX_MNT_ID) || !(two.stx_mask & STATX_MNT_ID)) return true;
    return one.stx_mnt_id == two.stx_mnt_id;
}

// Opening this path reaches what the descriptor refers to, wherever that now lies.
std::string pathThrough(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

} // namespace brightnook::platform
