// The user who asked the helper, with that user's own rights: what the user
// may write, and what the user reaches by walking the path as that user.
#pragma once

#include "core/slimming/SlimHistory.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brightnook::RootSlimming::detail {

// The user who asked, with the groups that give that user rights.
struct Asker {
    uid_t user = 0;
    gid_t group = 65534; // the user's own group
    std::vector<gid_t> groups;
    // The helper runs as that user: it can do nothing the user could not.
    bool isSelf = false;

    static Asker of(uid_t user);

    bool inGroup(gid_t group) const { return std::find(groups.begin(), groups.end(), group) != groups.end(); }

    // Whether the user owns the entry at `path`, whose status is given, or
    // may write it, by its mode or its ACL, or it is a folder whose default
    // ACL names anybody but root (who would get rights on what is made in it).
    bool holds(const struct stat& status, const std::string& path, bool follow) const;

    // Whether the user owns or may write the folder open on `folder` or
    // anything below it (or it cannot all be read, which counts the same).
    bool holdsAnyOf(int folder) const;

    // Whether the folder open on `folder` is the user's own.
    bool owns(int folder) const;

    // Whether the user, with the user's own rights (user, groups, ACLs),
    // reaches the app `name` in `folder` through real folders and may read
    // it, and finds there the app the helper opened. Judged by a child that
    // takes on those rights.
    bool reaches(const std::string& folder, const std::string& name, const SlimIdentity& app) const;
};

} // namespace brightnook::RootSlimming::detail
