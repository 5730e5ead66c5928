// The pieces every administrator script is built from.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/removal/RemovalError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brightnook::RootScript {

// The shell functions, each followed by "; ", with which every script begins:
//   move SRC DST  moves without replacing, and fails unless SRC is gone afterwards;
//   own OWNER TREE gives OWNER every folder and single-linked entry of TREE, never following links;
//   inside DIR    succeeds when no component of DIR is a symbolic link any more;
//   ident PATH ID succeeds when the entry at PATH (not followed) has the identity word ID;
//   here DIR [ID] succeeds when the working folder is DIR, resolved, and has identity ID;
//   rn SRC DST    renames without replacing and without ever copying;
//   same FD FD    succeeds when two open folders lie on the same mount;
//   take FD / give FD
//                 make an open folder root's alone for a moment, and hand it back;
//   carry DIR DIRID NAME ID INTO INTOID
//                 moves DIR/NAME, which must have identity ID, into INTO under the same
//                 name, with both folders fixed first (INTOID empty: INTO is not checked);
//   bring FROM FROMID NAME ID DIR TONAME [ABOVE REST]
//                 moves FROM/NAME to DIR/TONAME with FROM held first; the item must have
//                 identity ID before and after the move, or it goes back and the command
//                 fails. With ABOVE, DIR is gone: REST is made inside ABOVE, the real
//                 folder nearest above it, first;
//   erase DIR NAME ID INNER INNERID
//                 deletes DIR/NAME/INNER when DIR/NAME and it are the items named, with
//                 DIR/NAME held first, never crossing into another volume;
//   hold FD / unhold FD
//                 make an open folder root's, 0700, noting so in a folder of root's inside
//                 it (made first, so that a kill leaves the note), and hand it back to the
//                 owner of the folder it lies in, with its mode, dropping the note; a hold
//                 that a kill left goes on;
//   giveback DIR NAME
//                 hands DIR/NAME back when it notes that root holds it, and only then;
//   keepnotes DIR
//                 holds the folder of the action's notes DIR shared for as long as
//                 the script runs, so that settling leaves its carriers to it;
//   opentrash DIR
//                 opens info/ and files/ of trash DIR as descriptors 8 and 7, when
//                 both are the very folders there, and holds info/ shared, as our
//                 processes hold it while they make and write an info file, so that
//                 settling never takes one that is being written; entries are then
//                 made as /proc/self/fd/8/NAME and /proc/self/fd/7/NAME, and
//                 `exec 7<&- 8<&-` ends the hold;
//   mktrash DIR OWNER
//                 makes a private trash folder with files/ and info/ under a temporary
//                 name, gives the three to OWNER, then renames it to DIR; fails when
//                 anything is at DIR. First drops what a cut inside an earlier one left,
//                 as droptemp does;
//   droptemp DIR OWNER
//                 drops the temporary folders DIR.XXXXXX that a cut inside mktrash left,
//                 root's or OWNER's, when they are empty or hold only empty files/ and info/.
extern const std::string_view prelude;

// The identity word that `ident` and `here` compare: "device:inode", and
// ":seconds.nanoseconds" of the birth time where the file system keeps one.
std::string identityWord(std::uint64_t device, std::uint64_t inode, std::int64_t birth);

// One shell word: the text in single quotes, each single quote written as '\''.
std::string quote(std::string_view text);

// A new, empty work folder made by the user: /var/tmp/Brightnook.XXXXXX (owner
// only), or "Work-<UUID>" inside the support folder when a Trash override is set.
Outcome<std::string> makeFolder(const SystemPaths& paths);

// A fresh random UUID, upper-case hexadecimal with hyphens.
std::string freshUUID();

} // namespace brightnook::RootScript
