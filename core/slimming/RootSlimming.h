// What the helper that runs as the administrator does for an app the user
// may not write: the user's process only plans; the helper makes the thinned
// copy itself, from the original, in a folder of its own beside the app, and
// swaps it into place; it puts an original back; and it settles what a kill
// left in its folder. Everything it is given is data it checks: folders are
// reached without following a link and must have the identity the plan
// recorded, the files to thin must be regular files inside the original, and
// items only ever move by rename between folders it holds open.
//
// It trusts only its own record and what it sees as root: a request names
// only the app (its folder and name) and the asking user's own places. It
// slims only an app of root's, in folders only root may change, that the
// asking user may open and may not write (ACLs included), and makes its own
// plan of it with the planner's blockers. It keeps, in a folder only it may
// read and write, each copy it installs (for which user, where, the copy as
// installed, the original with its owner, the carrier the original went to
// and its own folder by identity). A restore goes only over a copy that
// record names, unchanged since, and puts back only the original it names,
// with the owner it names; a settle acts only on the helper's folders it
// names and removes only the copy it made. Every run first ends the asking
// user's steps a kill cut short. Every folder something goes to or comes
// from is the asking user's.
#pragma once

#include "core/slimming/SlimHistory.h"
#include "core/slimming/SlimPlan.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming {

// The name of the helper program, installed beside the app's executable.
inline constexpr const char* programName = "brightnook-slim-helper";
// How the names of the helper's own folders begin ("<prefix><UUID>").
inline constexpr const char* stagingPrefix = ".Brightnook-root-";
// The note the helper leaves in a work folder of the user's that it made
// again to hand back an original: the app's path, one line. The app records
// the original it finds beside it.
inline constexpr const char* returnedNote = "Returned original";
// Where the helper keeps its record of what it installed.
inline constexpr const char* recordFolder = "/var/lib/brightnook";
// The most the helper reads: bytes of input, requests, files of one request,
// and bytes of one path.
inline constexpr std::size_t maximumInput = 1024 * 1024;
inline constexpr std::size_t maximumRequests = 1000;
inline constexpr std::size_t maximumFiles = 50000;
inline constexpr std::size_t maximumPath = 4096;

struct Request {
    enum class Kind { slim, restore, settle };
    Kind kind = Kind::slim;
    std::string folder;          // the folder that holds the app
    SlimIdentity folderIdentity; // of that folder
    std::string name;            // the app's file name in it
    SlimIdentity app;            // slim: the original in place; restore: the slimmed copy in place
    std::string staging;         // the name of the helper's own folder inside `folder`
    // slim: the empty folder the original goes to; restore: the folder that
    // holds the original; settle: where an original the helper holds goes when
    // the app's place is taken.
    std::string originalPlace;
    SlimIdentity originalPlaceIdentity;
    SlimIdentity original;            // restore, settle: the original
    std::string copyPlace;            // restore, settle: where the slimmed copy goes
    SlimIdentity copyPlaceIdentity;   //
    std::optional<SlimIdentity> copy; // settle: the slimmed copy, when known
    std::vector<SlimFile> files;      // slim: what the user planned to thin; the helper thins by its own plan
    bool operator==(const Request&) const = default;
};

// Whether `name` may name an app: one component (no "/", no NUL, not "." or
// ".."), at most 255 bytes, ending in ".app".
bool isAppName(const std::string& name);

// The requests as lines of text that need no quoting in a here-document
// (every field hexadecimal or a number), and back; nothing when any line
// does not decode, and for more than the bounds above, a field holding a NUL
// or a name that is not an app's.
std::string encode(const std::vector<Request>& requests);
std::optional<std::vector<Request>> decode(const std::string& text);

// Who asks and where the helper keeps its record.
struct Context {
    uid_t user = 0;                    // the asking user (pkexec's PKEXEC_UID)
    std::string record = recordFolder; // the folder of the helper's record, made when missing
    std::string stopAt = {};           // a step at which to stop dead, as a power cut would:
                                       // "copied", "swapped" (the copy in place, its digest not yet noted),
                                       // "exchanged" (and noted), "moved", "cleared", "restoring", "taken"
    // Told what the helper did beside the request (a step a kill cut short
    // that it ended, kept or gave up), one line at a time, once the record
    // is closed again: nothing the caller does with the lines holds up
    // another run.
    std::function<void(const std::string&)> note = {};
    // How long a request waits while another run holds the record; then it
    // is left as it was, with a line that says why.
    std::chrono::milliseconds recordWait = std::chrono::minutes(2);
};

// Carries out one request: nothing when done, else why not, in English. A
// request that fails leaves the app whole in its place and deletes nothing
// the helper did not make.
std::optional<std::string> perform(const Request& request, const Context& context);

} // namespace brightnook::RootSlimming
