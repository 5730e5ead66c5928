// The removal engine: moves applications and their leftovers to the Trash,
// carrying protected items there with one administrator script per action,
// puts them back, and deletes for good only what it moved.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/removal/PrivilegedRunner.h"
#include "core/removal/RemovalError.h"
#include "core/removal/RemovalRecords.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

// Where an item went in the Trash, and which item it was.
struct TrashedLocation {
    std::string location;
    TrashIdentity identity;
};

// What a Remover asks of the system beyond its paths and runner; the defaults
// are the running system's. Tests and the soak replace them.
struct RemoverEnvironment {
    // Whether the user may write the folder or item (access W_OK when empty).
    std::function<bool(const std::string&)> canWrite;
    // Stops launch jobs; a missing program is fine (its failure is dropped).
    std::string launchControl = "/bin/launchctl";
    // The home trash; $XDG_DATA_HOME/Trash (with its fallbacks) when empty.
    std::string homeTrash;
};

namespace removal_detail {
class TrashNote;
}

class Remover final {
public:
    using EventHandler = std::function<void(const RemovalEvent&)>;

    // `privileged` may be empty for a Remover that only moves items to the
    // Trash (trash(), trashAt()), which never asks for the administrator.
    Remover(SystemPaths paths, std::shared_ptr<const PrivilegedRunner> privileged, RemoverEnvironment environment = {});

    const SystemPaths& paths() const { return paths_; }
    const PrivilegedRunner& privileged() const { return *privileged_; }

    // Moves one item to the Trash of its volume (or into a new UUID folder of the
    // Trash override) and says where it went. Never copies, never replaces.
    Outcome<TrashedLocation> trash(const std::string& path) const;

    // The same for the entry `name` of the open folder `folder`, only while it
    // is the item `expected` (device and inode; a link at `name` is never
    // followed): compared on the open folder right before the move, so that
    // whatever happens to the names above the folder meanwhile, only that item
    // moves. `origin` is the item's absolute path without links. An entry
    // found to be another fails with TrashErrc::notRealFolder (one that took
    // the name during the move goes back first). For moving many in a row:
    // the folder of the notes stays for the next, and settleNotes() takes it
    // away once the last has moved.
    Outcome<TrashedLocation> trashAt(int folder, const std::string& name, const std::string& origin,
                                     const ItemIdentity& expected) const;

    // True when moving the item needs administrator rights.
    bool needsPrivileges(const std::string& path) const;

    // Removes the apps with their chosen leftovers; one event per step, in order,
    // on the calling thread. Blocks; never fails as a whole.
    RemovalReport remove(const std::vector<RemovalRequest>& requests, const EventHandler& onEvent) const;

    // Puts the items of the records back; the failures of the items not back.
    // `onProgress`, when given, hears on the calling thread how many of the
    // records are done with (back, or failed) each time that grows.
    std::vector<RemovalFailure> restore(const std::vector<RemovalRecord>& records,
                                        const std::function<void(std::size_t done)>& onProgress = {}) const;

    // Deletes from the Trash exactly the items of the records; the failures of
    // the items that still exist.
    std::vector<RemovalFailure> purge(const std::vector<RemovalRecord>& records) const;

    // Settles what an earlier run could not finish: info files of ours whose
    // item never arrived or has gone, empty carriers of ours (a volume that
    // turned read-only kept them), and carriers that root still holds after
    // a kill, which go back to the user through one administrator prompt
    // (none when there are none). Run at start; every action settles the
    // first two itself.
    void settle() const;

    // Settles what a run that was cut short left half made in the Trash
    // (the first two of settle()), which asks nothing of the administrator,
    // and takes the folder of the notes away when none is left.
    void settleNotes() const;

private:
    // A protected item and the carrier that waits for it in the Trash (or in
    // the Trash override), ready before the administrator script runs.
    struct StagedItem {
        std::string location;                            // carrier + the item's name: where the script puts it
        std::string carrier;                             // the carrier's place in the Trash
        std::string carrierOrigin;                       // what the carrier's info file names ("" with the override)
        std::optional<TrashIdentity> carrierIdentity;    // unknown until the script made the carrier
        CarriedItem carried;                             // the real folder it leaves, and the item
        std::shared_ptr<removal_detail::TrashNote> note; // kept until the carrier holds the item or is gone
        std::int64_t size = 0;                           // bytes, measured just before the script
        bool inOverride = false;
    };
    struct Staging {
        std::map<std::string, StagedItem> items;    // what the script moved, by item path
        std::map<std::string, std::string> refused; // items left out before anything moved, and why
        std::optional<RemovalError> error;
    };
    using CheckedItems = std::map<std::string, ItemIdentity>;

    class RunLog; // the report of one removal run, and its events
    class Stager; // the carriers and the administrator script of one staging

    // The steps of a removal run, in their order.
    std::vector<RemovalRequest> checkSafety(const std::vector<RemovalRequest>& requests, RunLog& log,
                                            CheckedItems& checked) const;
    std::vector<RemovalRequest> trashAppsTheUserMayMove(std::vector<RemovalRequest> accepted,
                                                        const std::set<std::string>& privilegedApps, RunLog& log) const;
    Staging stagePrivilegedItems(const std::vector<RemovalRequest>& requests, const CheckedItems& checked) const;
    void removeLeftovers(const RemovalRequest& request, Staging& staging, const std::string& stagingMessage,
                         RunLog& log) const;
    void stopUserJobs(const std::vector<Leftover>& leftovers) const;
    bool canWrite(const std::string& path) const;
    // trash() without taking the folder of the notes away: for moving many in
    // a row, whose end takes it away.
    Outcome<TrashedLocation> trashKeepingNotesFolder(const std::string& path) const;
    // Where notes of half-made trash entries are kept, and their settling.
    std::string notesFolder() const;
    std::string homeTrash() const;

    SystemPaths paths_;
    std::shared_ptr<const PrivilegedRunner> privileged_;
    RemoverEnvironment environment_;
};

} // namespace brightnook
