// The history of slimmed applications: one record per app whose original
// waits in the Trash, kept in "slimmed-apps.json" in the support folder.
#pragma once

#include "core/foundation/SystemPaths.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

// Which carrier the Trash took in, so that a restore never takes back an item
// that merely took its name later.
struct SlimIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birth = 0; // nanoseconds since 1970; 0 when unknown
    bool operator==(const SlimIdentity&) const = default;
};

// A step under way that moves an app or its original, written into the
// history before the step starts, so that a start after a kill can finish
// it or take it back (Slimmer::settlePending).
struct SlimIntent {
    enum class Step { preparing, replacing, restoring };
    Step step = Step::preparing;
    std::string workspace;                // the work folder of the step
    std::optional<SlimIdentity> original; // the original bundle
    std::optional<SlimIdentity> copy;     // the slimmed bundle
    std::optional<SlimIdentity> carrier;  // replacing: the carrier folder in the work folder
    std::string clone;                    // replacing: where the copy waits (the original after the exchange)
    std::optional<SlimIdentity> workFolder = std::nullopt; // the work folder as it was made (none from earlier builds)
    // The claim of the process doing the step (SlimHistory::ownerClaim): the
    // name of a file in the support folder that it holds locked while it
    // runs. Empty in entries of earlier builds.
    std::string owner = {};
    // The administrator helper's own folder beside the app, when it runs.
    std::string staging = {};
    bool operator==(const SlimIntent&) const = default;
};

struct SlimRecord {
    std::string appName;                // the bundle's file name without ".app"
    std::string appURL;                 // where the slimmed app lies (a path)
    std::string backup;                 // where the original lies in the Trash
    std::optional<std::string> carrier; // the carrier folder in the Trash that holds `backup`
    std::int64_t savedBytes = 0;
    double date = 0;                             // seconds since 1970
    std::optional<std::string> rootOwner;        // "uid:gid" when the administrator script replaced the app
    std::optional<SlimIdentity> carrierIdentity; // of the carrier, as the Trash took it
    std::optional<SlimIntent> pending;           // set while a step is under way: not yet a record to list

    const std::string& id() const { return appURL; }
    bool operator==(const SlimRecord&) const = default;
};

// The JSON of a list of records (compact, "\/" for every slash) and back;
// nothing when any record fails to decode. Every path, and a name that is not
// UTF-8, is kept byte for byte.
std::string encodeSlimRecords(const std::vector<SlimRecord>& records);
std::optional<std::vector<SlimRecord>> decodeSlimRecords(const std::string& json);

// A path as a file URL ("file:///Applications/Name.app/" for a folder) and back.
std::string fileURL(const std::string& path, bool isFolder);
std::optional<std::string> pathOfFileURL(const std::string& url);

class SlimHistory final {
public:
    explicit SlimHistory(SystemPaths paths) : paths_(std::move(paths)) {}

    // supportDirectory/slimmed-apps.json
    std::string file() const;

    // The records whose original still exists, in file order; empty when the
    // file is missing, unreadable or damaged. Pending entries are left out.
    // Never fails; never writes.
    std::vector<SlimRecord> load() const;

    // Every entry of the file as it stands, pending ones included; nothing
    // when the file is there but does not decode.
    std::optional<std::vector<SlimRecord>> loadAll() const;

    // Writes the whole list atomically, making the support folder when needed;
    // the pending entries of the file stay (a record given twice is written
    // once). A file there that does not decode is first kept aside as
    // "slimmed-apps.json.damaged". Never fails towards the caller.
    void save(const std::vector<SlimRecord>& records) const;

    // Changes the entries of the file in one step: `change` gets every entry
    // (pending ones included) and edits them; the result is written
    // atomically. A file there that does not decode is first kept aside, as
    // save() does. Entries of a kind this build does not know (written by a
    // newer one) are never given to `change` and stay as they are. A pending
    // entry that `change` adds or alters without an owner gets this process's
    // claim, unless `claim` is false: a step this process has given up on,
    // left for the next start, is written with the owner `change` gives it
    // (none: anyone's to settle). False when the file cannot be read or
    // written; the file is then as it was. One change at a time, among
    // processes too (a lock file in the support folder).
    bool update(const std::function<void(std::vector<SlimRecord>&)>& change, bool claim = true) const;

    // This process's claim on the steps it has under way: the name of a file
    // in the support folder that the process holds locked until it ends, made
    // on first use; empty when it cannot be made. Within update() only.
    std::string ownerClaim() const;
    // Whether the process behind a claim still runs (this one included).
    // False for an empty claim and for a claim whose file is gone.
    bool isClaimed(const std::string& owner) const;
    // Removes the claim files of processes that ended (an entry naming one
    // reads as unclaimed either way). Within update() only.
    void dropEndedClaims() const;

    // Whether the file holds entries of a kind this build does not know.
    bool holdsUnknownEntries() const;

    // Where a damaged file was kept aside since the last call (once per
    // setting aside), so that the user hears of it once.
    std::optional<std::string> takeSetAside() const;

private:
    // Gives up this process's claim when none of `entries` (the whole file)
    // names it any more: no step of the process is under way, so nothing
    // of the claim stays behind should the process be killed. Within
    // update() only.
    void releaseUnusedClaim(const std::vector<SlimRecord>& entries) const;

    SystemPaths paths_;
};

} // namespace brightnook
