// Who may write what, as the kernel decides it: the access ACL an entry
// carries beyond its mode, the default ACL a folder hands on to what is made
// in it, and whether a folder's path leads through folders only root may
// change.
#pragma once

#include "core/slimming/SlimHistory.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming::detail {

// The entries of an access or default ACL (the extended attribute the kernel keeps):
// a version word, then tag, permissions and id per entry, little-endian.
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
};
constexpr std::uint16_t aclUserObject = 0x01, aclUser = 0x02, aclGroupObject = 0x04, aclGroup = 0x08, aclMask = 0x10,
                        aclOther = 0x20;
constexpr std::uint16_t aclWrite = 0x02;

// The ACL of the item at `path` (a final link not followed when `follow` is
// false); empty when it has none beyond its mode. Nothing when it cannot be
// read, which counts as a grant to everyone.
std::optional<std::vector<AclEntry>> accessAcl(const std::string& path, bool follow);

// Whether the folder at `path` hands on to what is made in it a default ACL
// that names anybody but root (or one that cannot be read): whoever it names
// gets rights on each entry made there, a copy's among them. False for what
// is not a folder.
bool defaultAclNamesOthers(const struct stat& status, const std::string& path, bool follow);

// The permissions a named user or group entry, or the owning group's, grant:
// its own, limited by the mask.
std::uint16_t masked(const std::vector<AclEntry>& acl, const AclEntry& entry);

// Whether anybody but root may write the item at `path` whose status is
// given, by its mode or its access ACL, or gets rights on what is made in it
// by its default ACL (a sticky folder keeps others from renaming what they
// do not own).
bool othersMayWrite(const struct stat& status, const std::string& path);

// Whether `path` leads from "/" through folders of root's that nobody else
// may change (a sticky folder counts as unchangeable for root's entries in
// it) to the folder with the identity given: else why not.
std::optional<std::string> checkRootsFolders(const std::string& path, const SlimIdentity& identity);

} // namespace brightnook::RootSlimming::detail
