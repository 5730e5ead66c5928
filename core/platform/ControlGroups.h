// Control groups (the unified hierarchy) for a program root runs for a user:
// it starts in the user's group, which a desktop session delegates to the
// user, who may then freeze, kill or move everything that runs in it. The
// program moves itself into a group that nobody but root may change.
#pragma once

#include <optional>
#include <string>

namespace brightnook::platform {

// Where the calling process went, and where it came from.
struct OwnControlGroup {
    std::string top;  // the folder the unified hierarchy is mounted on
    std::string left; // the folder of the group the process ran in
    std::string made; // the folder of the group it made and runs in; empty when it made none
};

// Makes the calling process run in a control group that nobody but root may
// change, nor any group above it up to the top of the hierarchy: the group it
// runs in when that is one already (then it makes none); else a new group
// "<name>.<process id>" under the deepest group above it that is one, into
// which it moves. Empty groups of that name whose process is gone are
// removed there first. Nothing when done; else why not (no unified hierarchy
// mounted, its group outside the mount, no such group above it, or a group
// that cannot be made or entered), and the process stays where it was.
std::optional<std::string> enterRootsControlGroup(const std::string& name, OwnControlGroup& group);

// Moves the calling process out of the group it made, to the top of the
// hierarchy (else back to the group it left), and removes that group when
// nothing else runs in it. Nothing to do when it made none.
void leaveOwnControlGroup(const OwnControlGroup& group);

} // namespace brightnook::platform
