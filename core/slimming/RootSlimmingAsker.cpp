/*
 * Describes one asking user and judges, with that user's rights, what they may write and what they
 * reach. of() looks up the primary and supplementary groups that inGroup and reaches depend on.
 * holds judges one entry by ownership, default ACL, access ACL and finally mode bits. holdsAnyOf
 * applies holds to a whole tree. reaches forks a child that takes on the user's credentials and
 * walks the path itself.
 */
#include "core/slimming/RootSlimmingAsker.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimmingAccess.h"
#include "core/slimming/RootSlimmingTree.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brightnook::RootSlimming::detail {

Asker Asker::of(uid_t user) {
    Asker asker;
    asker.user = user;
    // True when the helper's effective user is the asker.
    asker.isSelf = user == ::geteuid();
    // When the user cannot be looked up, group keeps its default and groups stays empty.
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        asker.group = found->pw_gid;
        int count = 64;
        std::vector<gid_t> groups;
        groups.resize(std::size_t(count));
        // With more than 64 groups the call returns below zero and sets count to the number
        // needed; the second call fills the enlarged buffer.
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 0) {
            groups.resize(std::size_t(count));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
        }
        // Trims the buffer to the groups actually returned; a negative count leaves it empty.
        groups.resize(std::size_t(std::max(count, 0)));
        asker.groups = std::move(groups);
    }
    return asker;
}

bool Asker::holds(const struct stat& status, const std::string& path, bool follow) const {
    // The owner holds an entry whatever its mode.
    if (status.st_uid == user) return true;
    // A link owned by someone else never counts, since its mode grants nothing.
    if (S_ISLNK(status.st_mode)) return false;
    if (defaultAclNamesOthers(status, path, follow)) return true;
    const auto acl = accessAcl(path, follow);
    // An ACL that cannot be read counts as held.
    if (!acl) return true;
    // When the ACL has entries they alone decide and the group and other mode bits are not read;
    // the other entry counts unmasked.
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
    // Without an ACL: writable by everyone, or writable by a group the user is in.
    if (status.st_mode & S_IWOTH) return true;
    return (status.st_mode & S_IWGRP) && inGroup(status.st_gid);
}

bool Asker::holdsAnyOf(int folder) const {
    struct stat status {};
    const std::string here = platform::pathThrough(folder);
    // The folder itself is followed; a folder whose status cannot be read counts as held.
    if (::fstat(folder, &status) != 0 || holds(status, here, true)) return true;
    const auto names = namesIn(folder);
    // A listing that cannot be read counts as held.
    if (!names) return true;
    for (const std::string& name : *names) {
        struct stat inner {};
        // Entries are not followed, so a link the user owns counts as held.
        if (::fstatat(folder, name.c_str(), &inner, AT_SYMLINK_NOFOLLOW) != 0 || holds(inner, here + "/" + name, false))
            return true;
        if (S_ISDIR(inner.st_mode)) {
            // Subfolders are opened without following links and searched in turn; one that cannot
            // be opened counts as held.
            const platform::Descriptor below(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!below || holdsAnyOf(below.get())) return true;
        }
    }
    return false;
}

bool Asker::owns(int folder) const {
    struct stat status {};
    return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user;
}

bool Asker::reaches(const std::string& folder, const std::string& name, const SlimIdentity& app) const {
    std::vector<std::string> components;
    // Components are split first: empty ones and "." are dropped, ".." refuses; "/usr//./share"
    // gives usr, share.
    for (std::size_t start = 1; start < folder.size();) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string component = folder.substr(start, end - start);
        start = end + 1;
        if (component == "..") return false;
        if (!component.empty() && component != ".") components.push_back(component);
    }
    if (folder.empty() || folder[0] != '/') return false;
    // Only the child changes its credentials; the parent keeps root's.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only system calls from here on: the parent may have threads.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0 ||
            ::getuid() != user)
            ::_exit(3);
        // A failure at any step leaves -1, which later components pass along, so the child exits
        // with 1.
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
        // AT_EACCESS checks search rights with the child's effective, already switched, identity.
        if (bundle < 0 || ::faccessat(bundle, ".", X_OK, AT_EACCESS) != 0 ||
            ::statx(bundle, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &found) != 0)
            ::_exit(1);
        // Birth time in nanoseconds, or 0 when the file system does not report it: 5 s and 7 ns
        // give 5000000007.
        const std::int64_t birth = (found.stx_mask & STATX_BTIME)
            ? std::int64_t(found.stx_btime.tv_sec) * 1000000000 + found.stx_btime.tv_nsec
            : 0;
        // The exit code says match (0) or a different app (2).
        const bool match = makedev(found.stx_dev_major, found.stx_dev_minor) == app.device &&
            found.stx_ino == app.inode && birth == app.birth;
        ::_exit(match ? 0 : 2);
    }
    int status = 0;
    // Retried on EINTR; any other wait failure counts as not reached.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    // Only a normal exit with 0 counts; a child ended by a signal does not.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace brightnook::RootSlimming::detail
