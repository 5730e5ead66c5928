/*
 * Reads the kernel's ACL extended attributes byte by byte into AclEntry lists, and uses them with
 * the mode bits to decide whether anyone but root may write an item or gain rights on what is made
 * in a folder. othersMayWrite combines accessAcl, defaultAclNamesOthers and masked for one item.
 * checkRootsFolders applies that test to each folder on a path, walking it from "/" by
 * descriptors.
 */
#include "core/slimming/RootSlimmingAccess.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingText.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>

namespace brightnook::RootSlimming::detail {

namespace {

// The entries of the ACL the extended attribute `list` holds.
std::optional<std::vector<AclEntry>> aclOf(const std::string& path, bool follow, const char* list) {
    // Room for the header and 1024 entries; a larger ACL makes the call fail, which ends as
    // nothing, and callers count that as a grant to everyone.
    unsigned char buffer[4 + 8 * 1024];
    const ssize_t size = follow ? ::getxattr(path.c_str(), list, buffer, sizeof buffer)
                                : ::lgetxattr(path.c_str(), list, buffer, sizeof buffer);
    if (size < 0) {
        // No ACL attribute, or a file system without them, means no entries beyond the mode, not a
        // failure.
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>{};
        return std::nullopt;
    }
    // Reads `bytes` bytes at `at` as little-endian, the highest first: bytes 0x02 0x00 give 2.
    const auto little = [&](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | buffer[at + std::size_t(i)];
        return value;
    };
    // Anything but a header plus whole 8-byte entries with version word 2 counts as unreadable.
    if (size < 4 || (size - 4) % 8 != 0 || little(0, 4) != 2) return std::nullopt;
    std::vector<AclEntry> entries;
    for (std::size_t at = 4; at + 8 <= std::size_t(size); at += 8)
        entries.push_back({std::uint16_t(little(at, 2)), std::uint16_t(little(at + 2, 2)), little(at + 4, 4)});
    return entries;
}

} // namespace

std::optional<std::vector<AclEntry>> accessAcl(const std::string& path, bool follow) {
    return aclOf(path, follow, "system.posix_acl_access");
}

bool defaultAclNamesOthers(const struct stat& status, const std::string& path, bool follow) {
    if (!S_ISDIR(status.st_mode)) return false;
    const auto acl = aclOf(path, follow, "system.posix_acl_default");
    // A default ACL that cannot be read counts as naming others.
    if (!acl) return true;
    for (const AclEntry& entry : *acl)
        if ((entry.tag == aclUser || entry.tag == aclGroup) && entry.id != 0) return true;
    return false;
}

std::uint16_t masked(const std::vector<AclEntry>& acl, const AclEntry& entry) {
    for (const AclEntry& mask : acl)
        if (mask.tag == aclMask) return entry.permissions & mask.permissions;
    return entry.permissions;
}

bool othersMayWrite(const struct stat& status, const std::string& path) {
    const auto acl = accessAcl(path, true);
    // These come before the mode is looked at: an item not owned by root, an unreadable access
    // ACL, or a default ACL naming others each mean others may write.
    if (status.st_uid != 0 || !acl || defaultAclNamesOthers(status, path, true)) return true;
    // A sticky folder of root's counts as unchangeable, even when its group or other write bits
    // are set.
    if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) return false;
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return true;
    // The owner and mask entries are skipped, as is a named user entry for root; the other entry
    // counts unmasked, while named and group-object entries count only if the mask keeps write.
    for (const AclEntry& entry : *acl)
        if (entry.tag != aclUserObject && entry.tag != aclMask && (entry.permissions & aclWrite) &&
            !(entry.tag == aclUser && entry.id == 0) && (entry.tag == aclOther || masked(*acl, entry) & aclWrite))
            return true;
    return false;
}

std::optional<std::string> checkRootsFolders(const std::string& path, const SlimIdentity& identity) {
    const auto refused = [&] {
        return path +
            " can be changed by others than the administrator, so nothing in it is slimmed as the "
            "administrator.";
    };
    // A relative path has no fixed start, so it is refused.
    if (path.empty() || path[0] != '/') return refused();
    // Each component is opened relative to the one before with O_NOFOLLOW, so a link on the way
    // fails to open and the next pass refuses on the empty descriptor.
    platform::Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t start = 1;;) {
        struct stat status {};
        if (!at || ::fstat(at.get(), &status) != 0) return refused();
        // Every folder is tested before the walk goes below it: "/" first, and the last one after
        // the loop ends.
        if (othersMayWrite(status, platform::pathThrough(at.get()))) return refused();
        while (start < path.size() && path[start] == '/') ++start;
        if (start >= path.size()) break;
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end;
        if (name == ".") continue;
        // ".." would climb back out of a folder already tested, so it is refused.
        if (name == "..") return refused();
        at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // The folder reached must still be the one planned.
    if (!same(platform::identityIn(at.get(), "."), identity))
        return "The folder " + path + " is no longer the one that was planned.";
    return std::nullopt;
}

} // namespace brightnook::RootSlimming::detail
