#include "core/slimming/RootSlimming.h"

#include "core/inventory/AppScanner.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/TreeRemoval.h"
#include "core/slimming/SignatureCheck.h"
#include "core/slimming/SignatureCheckDetail.h"
#include "core/slimming/Slimmer.h"
#include "core/slimming/ThinnedCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace brightnook::RootSlimming {

namespace {

// ---- the text form ----

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x"; // never an empty word
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Refuses a NUL (every system call would see the bytes before it alone) and
// more than `limit` bytes.
std::optional<std::string> unhex(const std::string& word, std::size_t limit = maximumPath) {
    if (word.empty() || word[0] != 'x' || word.size() % 2 == 0 || word.size() > 2 * limit + 1) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        const int high = value(word[i]), low = value(word[i + 1]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out.push_back(char(high * 16 + low));
    }
    return out;
}

std::string word(const SlimIdentity& identity) {
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" +
        std::to_string(identity.birth);
}

std::optional<SlimIdentity> identityFrom(const std::string& text) {
    SlimIdentity identity;
    char end = 0;
    unsigned long long device = 0, inode = 0;
    long long birth = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%lld%c", &device, &inode, &birth, &end) != 3) return std::nullopt;
    identity.device = device;
    identity.inode = inode;
    identity.birth = birth;
    return identity;
}

const char* kindWord(Request::Kind kind) {
    switch (kind) {
        case Request::Kind::slim:
            return "slim";
        case Request::Kind::restore:
            return "restore";
        case Request::Kind::settle:
            return "settle";
    }
    return "";
}

// ---- carrying out ----

SlimIdentity slimIdentity(const platform::FileIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

// Identities match exactly: an unknown birth time matches only an unknown one.
bool same(const std::optional<platform::FileIdentity>& found, const SlimIdentity& expected) {
    return found && slimIdentity(*found) == expected;
}

bool same(const SlimIdentity& one, const SlimIdentity& other) { return one == other; }

// The note the helper of earlier builds left in its folder; only ever removed.
const char* const markerName = "made";

bool isEmptyFolder(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    ::closedir(listing);
    return empty;
}

// The names in the folder open on `folder`, sorted; nothing when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

// Gives every entry below the folder open on `folder` the owner, links
// themselves included, never following one.
bool ownTree(int folder, uid_t user, gid_t group) {
    const auto names = namesIn(folder);
    if (!names) return false;
    bool ok = true;
    for (const std::string& name : *names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(status.st_mode)) {
            const platform::Descriptor inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner || !ownTree(inner.get(), user, group)) return false;
        }
        if (::fchownat(folder, name.c_str(), user, group, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
        // chown clears the set-ID bits of a file; a plan never includes them.
    }
    return ok && ::fchown(folder, user, group) == 0;
}

// A digest of the listing of the tree open on `folder`: for every entry, in
// name order, its path, type, mode, owner, size, modification time, inode
// and link target. Any change made to an installed copy changes it.
std::optional<std::string> listingDigest(int folder) {
    std::string listing;
    const auto add = [&](const std::string& path, const struct stat& status, const std::string& target) {
        std::ostringstream line;
        line << path.size() << ':' << path << ' ' << status.st_mode << ' ' << status.st_uid << ':' << status.st_gid
             << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << ' '
             << status.st_ino << ' ' << target.size() << ':' << target << '\n';
        listing += line.str();
    };
    std::function<bool(int, const std::string&)> walk = [&](int at, const std::string& prefix) {
        const auto names = namesIn(at);
        if (!names) return false;
        for (const std::string& name : *names) {
            struct stat status {};
            if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
            std::string target;
            if (S_ISLNK(status.st_mode)) {
                char buffer[4096];
                const ssize_t size = ::readlinkat(at, name.c_str(), buffer, sizeof buffer);
                if (size < 0) return false;
                target.assign(buffer, std::size_t(size));
            }
            add(prefix + name, status, target);
            if (S_ISDIR(status.st_mode)) {
                const platform::Descriptor inner(
                    ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!inner || !walk(inner.get(), prefix + name + "/")) return false;
            }
        }
        return true;
    };
    struct stat top {};
    if (::fstat(folder, &top) != 0) return std::nullopt;
    add(".", top, {});
    if (!walk(folder, {})) return std::nullopt;
    const std::string digest =
        SignatureCheck::detail::digestOf(static_cast<std::uint8_t>(SignatureCheck::detail::Digest::sha256), listing);
    if (digest.empty()) return std::nullopt;
    return hex(digest).substr(1); // the digits alone, without the word's mark
}

std::optional<std::string> listingDigestIn(int folder, const std::string& name) {
    const platform::Descriptor item(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return std::nullopt;
    return listingDigest(item.get());
}

// ---- who may write what ----

// The entries of an access ACL (the extended attribute the kernel keeps):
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
std::optional<std::vector<AclEntry>> accessAcl(const std::string& path, bool follow) {
    unsigned char buffer[4 + 8 * 1024];
    const ssize_t size = follow ? ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer)
                                : ::lgetxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>{};
        return std::nullopt;
    }
    const auto little = [&](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | buffer[at + std::size_t(i)];
        return value;
    };
    if (size < 4 || (size - 4) % 8 != 0 || little(0, 4) != 2) return std::nullopt;
    std::vector<AclEntry> entries;
    for (std::size_t at = 4; at + 8 <= std::size_t(size); at += 8)
        entries.push_back({std::uint16_t(little(at, 2)), std::uint16_t(little(at + 2, 2)), little(at + 4, 4)});
    return entries;
}

// The permissions a named user or group entry, or the owning group's, grant:
// its own, limited by the mask.
std::uint16_t masked(const std::vector<AclEntry>& acl, const AclEntry& entry) {
    for (const AclEntry& mask : acl)
        if (mask.tag == aclMask) return entry.permissions & mask.permissions;
    return entry.permissions;
}

// Whether anybody but root may write the item whose status and ACL are given
// (a sticky folder keeps others from renaming what they do not own).
bool othersMayWrite(const struct stat& status, const std::optional<std::vector<AclEntry>>& acl) {
    if (status.st_uid != 0 || !acl) return true;
    if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) return false;
    if (status.st_mode & (S_IWGRP | S_IWOTH)) return true;
    for (const AclEntry& entry : *acl)
        if (entry.tag != aclUserObject && entry.tag != aclMask && (entry.permissions & aclWrite) &&
            !(entry.tag == aclUser && entry.id == 0) && (entry.tag == aclOther || masked(*acl, entry) & aclWrite))
            return true;
    return false;
}

// The user who asked, with the groups that give that user rights.
struct Asker {
    uid_t user = 0;
    gid_t group = 65534; // the user's own group
    std::vector<gid_t> groups;
    // The helper runs as that user: it can do nothing the user could not.
    bool isSelf = false;

    static Asker of(uid_t user) {
        Asker asker;
        asker.user = user;
        asker.isSelf = user == ::geteuid();
        std::vector<char> buffer(16384);
        passwd entry{}, *found = nullptr;
        if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
            asker.group = found->pw_gid;
            int count = 64;
            std::vector<gid_t> groups;
            groups.resize(std::size_t(count));
            if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 0) {
                groups.resize(std::size_t(count));
                ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
            }
            groups.resize(std::size_t(std::max(count, 0)));
            asker.groups = std::move(groups);
        }
        return asker;
    }

    bool inGroup(gid_t group) const { return std::find(groups.begin(), groups.end(), group) != groups.end(); }

    // Whether the user owns the entry at `path`, whose status is given, or
    // may write it, by its mode or its ACL.
    bool holds(const struct stat& status, const std::string& path, bool follow) const {
        if (status.st_uid == user) return true;
        if (S_ISLNK(status.st_mode)) return false;
        const auto acl = accessAcl(path, follow);
        if (!acl) return true;
        if (!acl->empty()) {
            for (const AclEntry& entry : *acl) {
                const bool applies = (entry.tag == aclUser && entry.id == user) ||
                    (entry.tag == aclGroupObject && inGroup(status.st_gid)) ||
                    (entry.tag == aclGroup && inGroup(gid_t(entry.id)));
                if (applies && (masked(*acl, entry) & aclWrite)) return true;
                if (entry.tag == aclOther && (entry.permissions & aclWrite)) return true;
            }
            return false;
        }
        if (status.st_mode & S_IWOTH) return true;
        return (status.st_mode & S_IWGRP) && inGroup(status.st_gid);
    }

    // Whether the user owns or may write the folder open on `folder` or
    // anything below it (or it cannot all be read, which counts the same).
    bool holdsAnyOf(int folder) const {
        struct stat status {};
        const std::string here = platform::pathThrough(folder);
        if (::fstat(folder, &status) != 0 || holds(status, here, true)) return true;
        const auto names = namesIn(folder);
        if (!names) return true;
        for (const std::string& name : *names) {
            struct stat inner {};
            if (::fstatat(folder, name.c_str(), &inner, AT_SYMLINK_NOFOLLOW) != 0 ||
                holds(inner, here + "/" + name, false))
                return true;
            if (S_ISDIR(inner.st_mode)) {
                const platform::Descriptor below(
                    ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!below || holdsAnyOf(below.get())) return true;
            }
        }
        return false;
    }

    // Whether the folder open on `folder` is the user's own.
    bool owns(int folder) const {
        struct stat status {};
        return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user;
    }

    // Whether the user, with the user's own rights (user, groups, ACLs),
    // reaches the app `name` in `folder` through real folders and may read
    // it, and finds there the app the helper opened. Judged by a child that
    // takes on those rights.
    bool reaches(const std::string& folder, const std::string& name, const SlimIdentity& app) const {
        std::vector<std::string> components;
        for (std::size_t start = 1; start < folder.size();) {
            std::size_t end = folder.find('/', start);
            if (end == std::string::npos) end = folder.size();
            const std::string component = folder.substr(start, end - start);
            start = end + 1;
            if (component == "..") return false;
            if (!component.empty() && component != ".") components.push_back(component);
        }
        if (folder.empty() || folder[0] != '/') return false;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            // Only system calls from here on: the parent may have threads.
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0 ||
                ::getuid() != user)
                ::_exit(3);
            int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            for (const std::string& component : components) {
                const int next =
                    at < 0 ? -1 : ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (at >= 0) ::close(at);
                at = next;
            }
            if (at < 0) ::_exit(1);
            const int bundle = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct statx found {};
            if (bundle < 0 || ::faccessat(bundle, ".", X_OK, AT_EACCESS) != 0 ||
                ::statx(bundle, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &found) != 0)
                ::_exit(1);
            const std::int64_t birth = (found.stx_mask & STATX_BTIME)
                ? std::int64_t(found.stx_btime.tv_sec) * 1000000000 + found.stx_btime.tv_nsec
                : 0;
            const bool match = makedev(found.stx_dev_major, found.stx_dev_minor) == app.device &&
                found.stx_ino == app.inode && birth == app.birth;
            ::_exit(match ? 0 : 2);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0)
            if (errno != EINTR) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// Whether `path` leads from "/" through folders of root's that nobody else
// may change (a sticky folder counts as unchangeable for root's entries in
// it) to the folder with the identity given: else why not.
std::optional<std::string> checkRootsFolders(const std::string& path, const SlimIdentity& identity) {
    const auto refused = [&] {
        return path +
            " can be changed by others than the administrator, so nothing in it is slimmed as the "
            "administrator.";
    };
    if (path.empty() || path[0] != '/') return refused();
    platform::Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t start = 1;;) {
        struct stat status {};
        if (!at || ::fstat(at.get(), &status) != 0) return refused();
        if (othersMayWrite(status, accessAcl(platform::pathThrough(at.get()), true))) return refused();
        while (start < path.size() && path[start] == '/') ++start;
        if (start >= path.size()) break;
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end;
        if (name == ".") continue;
        if (name == "..") return refused();
        at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!same(platform::identityIn(at.get(), "."), identity))
        return "The folder " + path + " is no longer the one that was planned.";
    return std::nullopt;
}

class Step final {
public:
    explicit Step(std::string stopAt) : stopAt_(std::move(stopAt)) {}
    void reach(const char* step) const {
        if (!stopAt_.empty() && stopAt_ == step) ::_exit(42);
    }

private:
    std::string stopAt_;
};

// ---- the helper's own record ----

// One copy the helper installed, or is installing or taking back.
struct Installed {
    enum class Step { slimming, installed, restoring };
    Step step = Step::slimming;
    uid_t user = 0; // who asked
    std::string folder;
    SlimIdentity folderIdentity;
    std::string name;
    std::optional<SlimIdentity> copy; // the slimmed copy, once made
    SlimIdentity original;
    uid_t originalUser = 0;
    gid_t originalGroup = 0;
    SlimIdentity carrier; // the asking user's folder the original went to
    std::string staging;  // the helper's folder while a step is under way
    // Kept since entries of earlier builds, which lack them:
    std::optional<SlimIdentity> stagingIdentity; // the helper's folder as it was made
    std::string carrierPath;                     // where the carrier was
    std::string copyPlace;                       // restoring: the user's folder the slimmed copy goes to
    std::optional<SlimIdentity> copyPlaceIdentity;
    std::string copyDigest; // installed: listingDigest of the copy as installed

    // The copy is installed, with no step under way.
    void endAsInstalled() {
        step = Step::installed;
        staging.clear();
        stagingIdentity.reset();
        copyPlace.clear();
        copyPlaceIdentity.reset();
    }
};

const char* stepWord(Installed::Step step) {
    switch (step) {
        case Installed::Step::slimming:
            return "slimming";
        case Installed::Step::installed:
            return "installed";
        case Installed::Step::restoring:
            return "restoring";
    }
    return "";
}

std::string optionalWord(const std::optional<SlimIdentity>& identity) { return identity ? word(*identity) : "-"; }

std::string encodeEntry(const Installed& entry) {
    return std::string("entry ") + stepWord(entry.step) + " " + std::to_string(entry.user) + " " + hex(entry.folder) +
        " " + word(entry.folderIdentity) + " " + hex(entry.name) + " " + optionalWord(entry.copy) + " " +
        word(entry.original) + " " + std::to_string(entry.originalUser) + ":" + std::to_string(entry.originalGroup) +
        " " + word(entry.carrier) + " " + hex(entry.staging) + " " + optionalWord(entry.stagingIdentity) + " " +
        hex(entry.carrierPath) + " " + hex(entry.copyPlace) + " " + optionalWord(entry.copyPlaceIdentity) + " " +
        (entry.copyDigest.empty() ? std::string("-") : entry.copyDigest) + "\n";
}

std::optional<unsigned long> number(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

// An identity or "-"; nothing inside when it is neither.
std::optional<std::optional<SlimIdentity>> optionalIdentity(const std::string& text) {
    if (text == "-") return std::optional<SlimIdentity>();
    const auto identity = identityFrom(text);
    if (!identity) return std::nullopt;
    return std::optional<SlimIdentity>(*identity);
}

// Entries of the earlier build end after the helper's folder; the later
// fields are optional words after it.
std::optional<Installed> decodeEntry(const std::string& line) {
    std::istringstream words(line);
    std::string key, step, user, folder, folderIdentity, name, copy, original, owner, carrier, staging;
    std::string stagingIdentity, carrierPath, copyPlace, copyPlaceIdentity, digest, extra;
    words >> key >> step >> user >> folder >> folderIdentity >> name >> copy >> original >> owner >> carrier >>
        staging >> stagingIdentity >> carrierPath >> copyPlace >> copyPlaceIdentity >> digest >> extra;
    Installed entry;
    if (key != "entry" || !extra.empty()) return std::nullopt;
    if (step == "slimming")
        entry.step = Installed::Step::slimming;
    else if (step == "installed")
        entry.step = Installed::Step::installed;
    else if (step == "restoring")
        entry.step = Installed::Step::restoring;
    else
        return std::nullopt;
    const auto asker = number(user);
    const auto folderText = unhex(folder), nameText = unhex(name), stagingText = unhex(staging);
    const auto folderId = identityFrom(folderIdentity), originalId = identityFrom(original),
               carrierId = identityFrom(carrier);
    const auto colon = owner.find(':');
    const auto originalUser = number(owner.substr(0, colon)),
               originalGroup = colon == std::string::npos ? std::nullopt : number(owner.substr(colon + 1));
    const auto copyId = optionalIdentity(copy);
    if (!asker || !folderText || !nameText || !stagingText || !folderId || !originalId || !carrierId || !originalUser ||
        !originalGroup || !copyId)
        return std::nullopt;
    entry.user = uid_t(*asker);
    entry.folder = *folderText;
    entry.folderIdentity = *folderId;
    entry.name = *nameText;
    entry.copy = *copyId;
    entry.original = *originalId;
    entry.originalUser = uid_t(*originalUser);
    entry.originalGroup = gid_t(*originalGroup);
    entry.carrier = *carrierId;
    entry.staging = *stagingText;
    if (stagingIdentity.empty()) return entry; // written by an earlier build
    const auto stagingId = optionalIdentity(stagingIdentity), placeId = optionalIdentity(copyPlaceIdentity);
    const auto carrierText = unhex(carrierPath), placeText = unhex(copyPlace);
    const bool digestWord =
        digest == "-" || (digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos);
    if (!stagingId || !placeId || !carrierText || !placeText || !digestWord) return std::nullopt;
    entry.stagingIdentity = *stagingId;
    entry.carrierPath = *carrierText;
    entry.copyPlace = *placeText;
    entry.copyPlaceIdentity = *placeId;
    if (digest != "-") entry.copyDigest = digest;
    return entry;
}

// The record: a file in a folder only the helper's user may read and write,
// held locked while a request is carried out.
class Record final {
public:
    std::optional<std::string> open(const std::string& path) {
        if (path.empty() || path[0] != '/') return std::string("The helper's record has no place.");
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return "Cannot make the helper's record folder " + path + ": " + std::strerror(errno) + ".";
        folder_.reset(platform::openFolderWithoutLinks(path));
        struct stat status {};
        if (!folder_ || ::fstat(folder_.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)))
            return "The helper's record folder " + path + " is not the helper's own.";
        if ((status.st_mode & 077) && ::fchmod(folder_.get(), 0700) != 0)
            return "Cannot close the helper's record folder " + path + " to others.";
        lock_.reset(::openat(folder_.get(), lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock_) return "Cannot lock the helper's record: " + std::string(std::strerror(errno)) + ".";
        while (::flock(lock_.get(), LOCK_EX) != 0)
            if (errno != EINTR) return "Cannot lock the helper's record: " + std::string(std::strerror(errno)) + ".";
        const platform::Descriptor file(::openat(folder_.get(), fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file) {
            if (errno == ENOENT) return std::nullopt;
            return "Cannot read the helper's record: " + std::string(std::strerror(errno)) + ".";
        }
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return "Cannot read the helper's record: " + std::string(std::strerror(errno)) + ".";
            text.append(buffer, std::size_t(got));
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            auto entry = decodeEntry(line);
            if (!entry) return std::string("The helper's record is damaged, so it does nothing.");
            entries_.push_back(std::move(*entry));
        }
        return std::nullopt;
    }

    std::vector<Installed>& entries() { return entries_; }

    // Writes the entries through a new file moved over the old one.
    bool save() {
        std::string text;
        for (const Installed& entry : entries_) text += encodeEntry(entry);
        ::unlinkat(folder_.get(), newName, 0);
        {
            const platform::Descriptor file(
                ::openat(folder_.get(), newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file) return false;
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t wrote = ::write(file.get(), text.data() + done, text.size() - done);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) return false;
                done += std::size_t(wrote);
            }
            if (::fsync(file.get()) != 0) return false;
        }
        if (::renameat(folder_.get(), newName, folder_.get(), fileName) != 0) return false;
        return ::fsync(folder_.get()) == 0;
    }

private:
    static constexpr const char* fileName = "installed";
    static constexpr const char* newName = "installed.new";
    static constexpr const char* lockName = "lock";
    platform::Descriptor folder_, lock_;
    std::vector<Installed> entries_;
};

// ---- the places ----

// A folder reached without links, with the identity planned.
std::optional<std::string> openFolder(const std::string& path, const SlimIdentity& identity, const std::string& name,
                                      platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(path));
    if (!folder) return path + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), identity))
        return "The folder that holds " + name + " is no longer the one that was planned.";
    return std::nullopt;
}

// A folder of the asking user, reached without links, with the identity planned.
std::optional<std::string> openUsersPlace(const std::string& path, const SlimIdentity& identity, const Asker& asker,
                                          platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(path));
    if (!folder) return path + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), identity))
        return path + " is no longer the folder that was planned.";
    if (!asker.owns(folder.get())) return path + " is not a folder of the user who asked.";
    return std::nullopt;
}

// Where the original and the slimmed copy go at the end of a step: from a
// request, or from the record.
struct Places {
    std::string carrier;
    SlimIdentity carrierIdentity;
    std::string copyPlace;
    std::optional<SlimIdentity> copyPlaceIdentity;
};

// The carrier the record names: the asking user's folder the original went to.
std::optional<std::string> openCarrier(const Places& places, const Installed& entry, const Asker& asker,
                                       platform::Descriptor& folder) {
    if (auto error = openUsersPlace(places.carrier, places.carrierIdentity, asker, folder)) return error;
    if (!same(platform::identityIn(folder.get(), "."), entry.carrier))
        return places.carrier + " is not the folder the original of " + entry.name + " was put in.";
    return std::nullopt;
}

bool isStagingName(const std::string& name) {
    const std::string prefix = stagingPrefix;
    if (!name.starts_with(prefix) || name.size() > prefix.size() + 64 || name.size() == prefix.size()) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

// Makes the helper's own folder in the app's folder: new, the caller's alone.
std::optional<std::string> makeStaging(const Request& request, int folder, platform::Descriptor& stage) {
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (::mkdirat(folder, request.staging.c_str(), 0700) != 0)
        return "Cannot make a folder beside " + request.name + ": " + std::strerror(errno) + ".";
    stage.reset(::openat(folder, request.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {
    }, above{};
    if (!stage || ::fstat(stage.get(), &status) != 0 || ::fstat(folder, &above) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0700 || status.st_dev != above.st_dev || !isEmptyFolder(stage.get()))
        return "The folder made beside " + request.name + " was taken over.";
    return std::nullopt;
}

// Takes away the helper's folder with what it holds of the helper's own: the
// item named `name` when its identity is `made`, or whatever it is when
// `onlyOwn` says nothing but what the helper made came into the folder. An
// item of anybody else stays, and so does the folder then.
void clearStaging(int folder, const std::string& staging, int stage, const std::string& name,
                  const std::optional<SlimIdentity>& made, bool onlyOwn) {
    if (const auto slot = platform::identityIn(stage, name))
        if (onlyOwn || (made && same(slot, *made))) platform::removeTree(platform::pathThrough(stage) + "/" + name);
    ::unlinkat(stage, markerName, 0);
    ::unlinkat(folder, staging.c_str(), AT_REMOVEDIR);
}

std::string heldIn(const Request& request) { return appendingPath(request.folder, request.staging); }

// The entry of the record for the request's app and helper folder.
Installed* entryFor(Record& record, const Request& request, const Asker& asker) {
    for (Installed& entry : record.entries())
        if (entry.user == asker.user && same(entry.folderIdentity, request.folderIdentity) &&
            entry.name == request.name && entry.staging == request.staging)
            return &entry;
    return nullptr;
}

void forget(Record& record, const Installed* entry) {
    std::erase_if(record.entries(), [&](const Installed& candidate) { return &candidate == entry; });
    record.save();
}

std::string recordUnwritten() { return "Cannot write the helper's record."; }

// The helper's own plan for the bundle at `bundle`, which it opened and
// which nobody but root may change (or the user who asked is the helper's
// own), with every blocker the planner applies: the files to thin, else why
// the app is left alone. The least saving the planner asks for is an
// estimate for the list the user sees; here a copy that frees nothing is
// refused once it is made.
std::optional<std::string> ownPlan(const std::string& bundle, const std::string& name, std::vector<SlimFile>& files) {
    auto read = AppScanner::read(bundle);
    if (!read) return name + " cannot be read as an app, so it is not slimmed.";
    read->name = name.substr(0, name.size() - 4);
    // Who may slim the app, and by which road, the helper judges itself
    // (the asking user's reach, root's folders above); the planner here
    // judges the bundle alone, as if its owner slimmed it in place.
    struct stat status {};
    if (::lstat(bundle.c_str(), &status) != 0) return name + " cannot be read as an app, so it is not slimmed.";
    SlimmerEnvironment asOwner;
    asOwner.user = status.st_uid;
    asOwner.canWrite = [](const std::string&) { return true; };
    const Slimmer planner(SystemPaths::sandbox("/"), nullptr, asOwner);
    const SlimPlan plan = planner.plan(*read, {});
    if (plan.blocker && *plan.blocker != SlimBlocker::nothingToRemove)
        return name + " is not slimmed: " + explanation(*plan.blocker);
    if (plan.files.empty()) return name + " is not slimmed: " + explanation(SlimBlocker::nothingToRemove);
    files = plan.files;
    return std::nullopt;
}

std::optional<std::string> slim(const Request& request, const Step& step, const Asker& asker, Record& record) {
    platform::Descriptor folder, place, stage;
    if (auto error = openFolder(request.folder, request.folderIdentity, request.name, folder)) return error;
    const platform::Descriptor app(
        ::openat(folder.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!app || ::fstat(app.get(), &status) != 0 || !same(platform::identityIn(app.get(), "."), request.app))
        return request.name + " is no longer the app that was planned.";
    if (!asker.isSelf) {
        // Only an app root installed for everyone, where only root may
        // change it, that the user who asked may open and may not change.
        if (status.st_uid != 0)
            return request.name + " does not belong to the administrator, so it is not slimmed as the administrator.";
        if (auto error = checkRootsFolders(request.folder, request.folderIdentity)) return error;
        if (!asker.reaches(request.folder, request.name, request.app))
            return request.name + " is where the user who asked may not open it, so it is not slimmed.";
        // Root reads nothing of the user's own: an app the user may change
        // is the user's to slim.
        if (asker.holdsAnyOf(app.get()))
            return request.name + " can be changed by the user who asked, so it is not slimmed as the administrator.";
    }
    std::vector<SlimFile> files;
    if (auto error = ownPlan(appendingPath(request.folder, request.name), request.name, files)) return error;
    // A file the user's plan names and the helper's does not: the app is
    // not what the user planned.
    for (const SlimFile& asked : request.files)
        if (std::none_of(files.begin(), files.end(),
                         [&](const SlimFile& file) { return file.relativePath == asked.relativePath; }))
            return changedWhileSlimming(asked.relativePath).description();
    if (auto error = openUsersPlace(request.originalPlace, request.originalPlaceIdentity, asker, place)) return error;
    if (!isEmptyFolder(place.get())) return request.originalPlace + " is not empty.";
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (entryFor(record, request, asker)) return std::string("The helper's folder is already in use.");

    Installed noted;
    noted.step = Installed::Step::slimming;
    noted.user = asker.user;
    noted.folder = request.folder;
    noted.folderIdentity = request.folderIdentity;
    noted.name = request.name;
    noted.original = request.app;
    noted.originalUser = status.st_uid;
    noted.originalGroup = status.st_gid;
    noted.carrier = request.originalPlaceIdentity;
    noted.carrierPath = request.originalPlace;
    noted.staging = request.staging;
    record.entries().push_back(noted);
    if (!record.save()) {
        record.entries().pop_back();
        return recordUnwritten();
    }
    const auto entry = [&] { return entryFor(record, request, asker); };
    if (auto error = makeStaging(request, folder.get(), stage)) {
        forget(record, entry());
        return error;
    }
    bool onlyOwn = true; // until the exchange, the helper's folder holds only what it made
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        clearStaging(folder.get(), request.staging, stage.get(), request.name, entry()->copy, onlyOwn);
        if (!platform::identityIn(folder.get(), request.staging)) forget(record, entry());
        return why;
    };
    const auto made = platform::identityIn(folder.get(), request.staging);
    if (!made) return fail("The folder made beside " + request.name + " is gone.");
    entry()->stagingIdentity = slimIdentity(*made);
    if (!record.save()) return fail(recordUnwritten());

    const std::string clone = platform::pathThrough(stage.get()) + "/" + request.name;
    const auto thinned = makeThinnedCopy(app.get(), clone, files);
    if (!thinned) return fail(thinned.error().description());
    if (*thinned < 1) return fail(SlimError::of(SlimError::Kind::noGain).description());
    const platform::Descriptor copy(
        ::openat(stage.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy || !ownTree(copy.get(), status.st_uid, status.st_gid))
        return fail("Cannot give the slimmed copy of " + request.name + " its owner.");
    if (const auto broken = SignatureCheck::verify(clone, {true, true}))
        return fail(SlimError::of(SlimError::Kind::signature).description() + " (" + *broken + ")");
    step.reach("copied");

    const auto madeCopy = platform::identityIn(copy.get(), ".");
    if (!madeCopy) return fail("Cannot note the slimmed copy.");
    entry()->copy = slimIdentity(*madeCopy);
    if (!record.save()) return fail(recordUnwritten());
    onlyOwn = false;
    if (auto error = platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
        return fail("Cannot swap the slimmed copy into place: " + error.message() + ".");
    step.reach("exchanged");
    if (!same(platform::identityIn(stage.get(), request.name), request.app)) {
        // Something else took the app's name meanwhile: it goes back as it was.
        platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name);
        const auto why = fail(request.name + " changed while it was being replaced.");
        if (platform::identityIn(folder.get(), request.staging))
            return request.name + " changed while it was being replaced; what took its place is left in " +
                heldIn(request) + " for the administrator.";
        return why;
    }
    if (auto error = platform::moveWithoutReplacingAt(stage.get(), request.name, place.get(), request.name))
        return "The app was slimmed, but its original could not leave " + heldIn(request) + ": " + error.message() +
            ".";
    step.reach("moved");
    // What the copy is as installed: a restore puts the original back only
    // over that.
    const auto digest = listingDigestIn(folder.get(), request.name);
    // The folder goes before the record says the copy is installed: a settle
    // finds either the folder or the end of the step.
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    step.reach("cleared");
    Installed* done = entry();
    done->endAsInstalled();
    if (digest) done->copyDigest = *digest;
    if (!record.save()) return recordUnwritten();
    return std::nullopt;
}

std::optional<std::string> restore(const Request& request, const Step& step, const Asker& asker, Record& record) {
    platform::Descriptor folder, holding, without, stage;
    if (auto error = openFolder(request.folder, request.folderIdentity, request.name, folder)) return error;
    const auto inPlace = platform::identityIn(folder.get(), request.name);
    if (!same(inPlace, request.app)) return "The slimmed app is no longer in its place.";
    // Only a copy the helper installed for this user goes, and only the
    // original it replaced comes back.
    Installed* found = nullptr;
    for (Installed& entry : record.entries())
        if (entry.step == Installed::Step::installed && entry.user == asker.user &&
            same(entry.folderIdentity, request.folderIdentity) && entry.name == request.name && entry.copy &&
            same(inPlace, *entry.copy))
            found = &entry;
    if (!found) return "The helper installed no slimmed copy of " + request.name + " there for the user who asked.";
    // Only over the copy as it was installed: an app updated since keeps
    // its update, and its original stays where it is.
    if (!found->copyDigest.empty() && listingDigestIn(folder.get(), request.name) != found->copyDigest)
        return request.name + " changed since it was slimmed, so it and its original are left as they are.";
    const Places places{request.originalPlace, request.originalPlaceIdentity, request.copyPlace,
                        request.copyPlaceIdentity};
    if (auto error = openCarrier(places, *found, asker, holding)) return error;
    if (auto error = openUsersPlace(request.copyPlace, request.copyPlaceIdentity, asker, without)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (entryFor(record, request, asker)) return std::string("The helper's folder is already in use.");
    found->step = Installed::Step::restoring;
    found->staging = request.staging;
    found->carrierPath = request.originalPlace;
    found->copyPlace = request.copyPlace;
    found->copyPlaceIdentity = request.copyPlaceIdentity;
    const auto entry = [&] { return entryFor(record, request, asker); };
    const auto settled = [&] {
        if (Installed* noted = entry()) {
            noted->endAsInstalled();
            record.save();
        }
    };
    if (!record.save()) return recordUnwritten();
    step.reach("restoring");
    if (auto error = makeStaging(request, folder.get(), stage)) {
        settled();
        return error;
    }
    // Nothing the helper holds here is its own to delete.
    const auto clear = [&] { clearStaging(folder.get(), request.staging, stage.get(), request.name, {}, false); };
    const auto made = platform::identityIn(folder.get(), request.staging);
    entry()->stagingIdentity = made ? std::optional<SlimIdentity>(slimIdentity(*made)) : std::nullopt;
    if (!made || !record.save()) {
        clear();
        settled();
        return recordUnwritten();
    }
    const auto back = [&](std::string why) -> std::optional<std::string> {
        platform::moveWithoutReplacingAt(stage.get(), request.name, holding.get(), request.name);
        clear();
        if (!platform::identityIn(folder.get(), request.staging)) settled();
        return why;
    };

    if (auto error = platform::moveWithoutReplacingAt(holding.get(), request.name, stage.get(), request.name)) {
        clear();
        settled();
        return "The original could not be taken: " + error.message() + ".";
    }
    step.reach("taken");
    // Held where nobody else may change it, the original must be the one
    // recorded: a real folder of the recorded owner.
    struct stat status {};
    if (!same(platform::identityIn(stage.get(), request.name), entry()->original) ||
        ::fstatat(stage.get(), request.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != entry()->originalUser || status.st_gid != entry()->originalGroup)
        return back("What lies in the Trash is not the original that was recorded.");
    if (auto error = platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
        return back("Cannot swap the original into place: " + error.message() + ".");
    step.reach("exchanged");
    if (!same(platform::identityIn(stage.get(), request.name), *entry()->copy)) {
        platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name);
        return back("The slimmed app changed while the original was put back.");
    }
    if (auto error = platform::moveWithoutReplacingAt(stage.get(), request.name, without.get(), request.name))
        return "The original is back, but the slimmed copy could not leave " + heldIn(request) + ": " +
            error.message() + ".";
    step.reach("moved");
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    forget(record, entry());
    return std::nullopt;
}

// Brings a step a kill cut short to its end by what the disk holds: the
// helper's folder is the one the record names, found by its identity; an
// item in it goes only when it is the copy the record says the helper made
// (or the copy being made, before anything else could come in); the
// original goes back into place or to its carrier; anything else goes back
// where it came from when that place is free, else stays in the helper's
// folder for the administrator.
std::optional<std::string> endStep(Record& record, Installed* entry, const Places& places, const Asker& asker) {
    platform::Descriptor folder;
    if (auto error = openFolder(entry->folder, entry->folderIdentity, entry->name, folder)) return error;
    const std::string name = entry->name, staging = entry->staging, held = appendingPath(entry->folder, entry->staging);
    auto inPlace = platform::identityIn(folder.get(), name);
    const auto installed = [&]() -> std::optional<std::string> {
        if (entry->copyDigest.empty())
            if (const auto digest = listingDigestIn(folder.get(), name)) entry->copyDigest = *digest;
        entry->endAsInstalled();
        if (!record.save()) return recordUnwritten();
        return std::nullopt;
    };
    const auto endByPlace = [&]() -> std::optional<std::string> {
        if (same(inPlace, entry->original)) {
            forget(record, entry); // nothing was swapped, or the original is back
            return std::nullopt;
        }
        if (entry->copy && same(inPlace, *entry->copy)) return installed();
        return name + " is neither its original nor the slimmed copy, so it is left as it is.";
    };
    if (!isStagingName(staging)) return endByPlace();
    const platform::Descriptor stage(
        ::openat(folder.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage) {
        if (errno == ENOENT) return endByPlace();
        return "Cannot open " + held + ": " + std::strerror(errno) + ".";
    }
    struct stat status {};
    if (::fstat(stage.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700 ||
        (entry->stagingIdentity && !same(platform::identityIn(stage.get(), "."), *entry->stagingIdentity)))
        return held + " is not the helper's own folder.";
    const auto removeFolder = [&]() -> std::optional<std::string> {
        ::unlinkat(stage.get(), markerName, 0);
        if (::unlinkat(folder.get(), staging.c_str(), AT_REMOVEDIR) != 0)
            return "Cannot remove " + held + ": " + std::strerror(errno) + ".";
        return std::nullopt;
    };
    const auto slot = platform::identityIn(stage.get(), name);
    if (!slot) {
        if (auto error = removeFolder()) return error;
        return endByPlace();
    }
    std::error_code moved;
    if (same(slot, entry->original)) {
        if (!inPlace) {
            moved = platform::moveWithoutReplacingAt(stage.get(), name, folder.get(), name);
            if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
            if (auto error = removeFolder()) return error;
            forget(record, entry);
            return std::nullopt;
        }
        if (!entry->copy || !same(inPlace, *entry->copy))
            return name + " is neither its original nor the slimmed copy, so it is left as it is.";
        // The copy is in place: the original goes to its carrier, which ends
        // a slim and takes back a restore alike.
        platform::Descriptor carrier;
        if (auto error = openCarrier(places, *entry, asker, carrier)) return error;
        moved = platform::moveWithoutReplacingAt(stage.get(), name, carrier.get(), name);
        if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
        if (auto error = removeFolder()) return error;
        return installed();
    }
    if (entry->copy && same(slot, *entry->copy)) {
        if (!same(inPlace, entry->original))
            return name + " is not its original, so the slimmed copy stays where it is.";
        if (entry->step == Installed::Step::restoring) {
            platform::Descriptor place;
            if (!places.copyPlaceIdentity) return "There is no folder of the user's to put the slimmed copy in.";
            if (auto error = openUsersPlace(places.copyPlace, *places.copyPlaceIdentity, asker, place)) return error;
            moved = platform::moveWithoutReplacingAt(stage.get(), name, place.get(), name);
        } else {
            moved = platform::removeTree(platform::pathThrough(stage.get()) + "/" + name);
        }
        if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
        if (auto error = removeFolder()) return error;
        forget(record, entry);
        return std::nullopt;
    }
    if (entry->step == Installed::Step::slimming && !entry->copy && entry->stagingIdentity) {
        // Before its copy is recorded, nothing but that copy comes into the
        // helper's folder: what it holds is the copy half made.
        moved = platform::removeTree(platform::pathThrough(stage.get()) + "/" + name);
        if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
        if (auto error = removeFolder()) return error;
        return endByPlace();
    }
    // Not the helper's: back where it came from, when that place is free.
    if (entry->step == Installed::Step::slimming && !inPlace) {
        if (!platform::moveWithoutReplacingAt(stage.get(), name, folder.get(), name)) {
            removeFolder();
            inPlace = platform::identityIn(folder.get(), name);
            return endByPlace();
        }
    } else if (entry->step == Installed::Step::restoring) {
        platform::Descriptor carrier;
        if (!openCarrier(places, *entry, asker, carrier) &&
            !platform::moveWithoutReplacingAt(stage.get(), name, carrier.get(), name)) {
            removeFolder();
            return endByPlace();
        }
    }
    // Otherwise it stays where it is, for the administrator; the step ends
    // by what lies in the app's place.
    const auto ended = endByPlace();
    return held + " holds an item the helper did not make, so it is left there for the administrator." +
        (ended ? " " + *ended : std::string());
}

std::optional<std::string> settle(const Request& request, const Asker& asker, Record& record) {
    platform::Descriptor folder;
    if (auto error = openFolder(request.folder, request.folderIdentity, request.name, folder)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    Installed* entry = entryFor(record, request, asker);
    if (!entry || entry->step == Installed::Step::installed)
        return heldIn(request) + " is not a folder the helper keeps for the user who asked.";
    return endStep(record, entry,
                   {request.originalPlace, request.originalPlaceIdentity, request.copyPlace, request.copyPlaceIdentity},
                   asker);
}

// Ends every unfinished step of the asking user's, but the one a settle
// request names, by what the disk holds and the places the record keeps.
void endUnfinishedSteps(const Request& request, const Asker& asker, Record& record) {
    struct Key {
        SlimIdentity folder;
        std::string name, staging;
    };
    std::vector<Key> unfinished;
    for (const Installed& entry : record.entries())
        if (entry.user == asker.user && entry.step != Installed::Step::installed &&
            !(request.kind == Request::Kind::settle && same(entry.folderIdentity, request.folderIdentity) &&
              entry.name == request.name && entry.staging == request.staging))
            unfinished.push_back({entry.folderIdentity, entry.name, entry.staging});
    for (const Key& key : unfinished)
        for (Installed& entry : record.entries())
            if (entry.user == asker.user && entry.step != Installed::Step::installed &&
                same(entry.folderIdentity, key.folder) && entry.name == key.name && entry.staging == key.staging) {
                endStep(record, &entry, {entry.carrierPath, entry.carrier, entry.copyPlace, entry.copyPlaceIdentity},
                        asker);
                break;
            }
}

} // namespace

std::string encode(const std::vector<Request>& requests) {
    std::string text;
    for (const Request& request : requests) {
        text += std::string("request ") + kindWord(request.kind) + "\n";
        text += "folder " + hex(request.folder) + " " + word(request.folderIdentity) + "\n";
        text += "app " + hex(request.name) + " " + word(request.app) + "\n";
        text += "staging " + hex(request.staging) + "\n";
        text += "original " + hex(request.originalPlace) + " " + word(request.originalPlaceIdentity) + " " +
            word(request.original) + "\n";
        text += "copy " + hex(request.copyPlace) + " " + word(request.copyPlaceIdentity) + " " +
            (request.copy ? word(*request.copy) : std::string("-")) + "\n";
        for (const SlimFile& file : request.files)
            text += "file " + hex(file.relativePath) + " " + std::to_string(file.intelBytes) + " " +
                (file.isCompressed ? "1" : "0") + "\n";
        text += "end\n";
    }
    return text;
}

bool isAppName(const std::string& name) {
    return name.size() > 4 && name.size() <= 255 && name.ends_with(".app") && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

std::optional<std::vector<Request>> decode(const std::string& text) {
    if (text.size() > maximumInput) return std::nullopt;
    std::vector<Request> requests;
    std::istringstream lines(text);
    std::string line;
    std::optional<Request> current;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, a, b, c, extra;
        words >> key >> a >> b >> c >> extra;
        if (key.empty()) continue;
        if (!extra.empty()) return std::nullopt;
        if (key == "request") {
            if (current || !b.empty()) return std::nullopt;
            current = Request{};
            if (a == "slim")
                current->kind = Request::Kind::slim;
            else if (a == "restore")
                current->kind = Request::Kind::restore;
            else if (a == "settle")
                current->kind = Request::Kind::settle;
            else
                return std::nullopt;
            continue;
        }
        if (!current) return std::nullopt;
        if (key == "end") {
            if (!b.empty() || !isAppName(current->name) || requests.size() >= maximumRequests) return std::nullopt;
            requests.push_back(std::move(*current));
            current.reset();
            continue;
        }
        const auto first = unhex(a);
        if (!first) return std::nullopt;
        if (key == "folder") {
            const auto identity = identityFrom(b);
            if (!identity || !c.empty()) return std::nullopt;
            current->folder = *first;
            current->folderIdentity = *identity;
        } else if (key == "app") {
            const auto identity = identityFrom(b);
            if (!identity || !c.empty() || !isAppName(*first)) return std::nullopt;
            current->name = *first;
            current->app = *identity;
        } else if (key == "staging") {
            if (!b.empty()) return std::nullopt;
            current->staging = *first;
        } else if (key == "original" || key == "copy") {
            const auto placeIdentity = identityFrom(b);
            const auto other = c == "-" ? std::optional<SlimIdentity>() : identityFrom(c);
            if (!placeIdentity || (!other && c != "-")) return std::nullopt;
            if (key == "original") {
                if (!other) return std::nullopt;
                current->originalPlace = *first;
                current->originalPlaceIdentity = *placeIdentity;
                current->original = *other;
            } else {
                current->copyPlace = *first;
                current->copyPlaceIdentity = *placeIdentity;
                current->copy = other;
            }
        } else if (key == "file") {
            char* end = nullptr;
            errno = 0;
            const long long bytes = std::strtoll(b.c_str(), &end, 10);
            if (b.empty() || *end != 0 || errno != 0 || bytes < 0 || (c != "0" && c != "1") ||
                current->files.size() >= maximumFiles)
                return std::nullopt;
            current->files.push_back({*first, bytes, c == "1"});
        } else {
            return std::nullopt;
        }
    }
    if (current) return std::nullopt;
    return requests;
}

std::optional<std::string> perform(const Request& request, const Context& context) {
    const Step step(context.stopAt);
    if (!isAppName(request.name)) return std::string("The app's name is not a name.");
    Record record;
    if (auto error = record.open(context.record)) return error;
    const Asker asker = Asker::of(context.user);
    // A kill anywhere leaves no step half done for the next request.
    endUnfinishedSteps(request, asker, record);
    switch (request.kind) {
        case Request::Kind::slim:
            return slim(request, step, asker, record);
        case Request::Kind::restore:
            return restore(request, step, asker, record);
        case Request::Kind::settle:
            return settle(request, asker, record);
    }
    return std::string("Unknown request.");
}

} // namespace brightnook::RootSlimming
