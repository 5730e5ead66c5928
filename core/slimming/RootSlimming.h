// What the helper that runs as the administrator does for an app the user
// may not write: the user's process only plans; the helper makes the thinned
// copy itself, from the original, in a folder of its own beside the app, and
// swaps it into place; it puts an original back; and it settles what a kill
// left in its folder. Everything it is given is data it checks: folders are
// reached without following a link and must have the identity the plan
// recorded, the files to thin must be regular files inside the original, and
// items only ever move by rename between folders it holds open.
#pragma once

#include "core/slimming/SlimHistory.h"
#include "core/slimming/SlimPlan.h"

#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming {

// The name of the helper program, installed beside the app's executable.
inline constexpr const char* programName = "brightnook-slim-helper";
// How the names of the helper's own folders begin ("<prefix><UUID>").
inline constexpr const char* stagingPrefix = ".Brightnook-root-";

struct Request {
    enum class Kind { slim, restore, settle };
    Kind kind = Kind::slim;
    std::string folder;          // the folder that holds the app
    SlimIdentity folderIdentity; // of that folder
    std::string name;            // the app's file name in it
    SlimIdentity app;            // slim: the original in place; restore: the slimmed copy in place
    std::string owner;           // "uid:gid" the app belongs to, and every entry of what is installed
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
    std::vector<SlimFile> files;      // slim: what to thin
    bool operator==(const Request&) const = default;
};

// The requests as lines of text that need no quoting in a here-document
// (every field hexadecimal or a number), and back; nothing when any line
// does not decode.
std::string encode(const std::vector<Request>& requests);
std::optional<std::vector<Request>> decode(const std::string& text);

// Carries out one request: nothing when done, else why not, in English. A
// request that fails leaves the app whole in its place and deletes nothing
// the helper did not make. `stopAt` names a step at which to stop dead (as a
// power cut would): "copied", "exchanged", "moved".
std::optional<std::string> perform(const Request& request, const std::string& stopAt = {});

} // namespace brightnook::RootSlimming
