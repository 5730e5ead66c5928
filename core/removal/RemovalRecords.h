// The values that carry a removal through the system: what to remove, what
// moved, what failed, and the events of a run.
#pragma once

#include "core/inventory/InstalledApp.h"
#include "core/inventory/Leftover.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

struct RemovalRequest {
    InstalledApp app;
    std::int64_t appSize = 0;        // bytes; becomes the size of the app's record
    std::vector<Leftover> leftovers; // chosen for removal together with the app
};

// Which item the Trash took in, so that putting back and deleting for good never
// touch an item that merely took its name later.
struct TrashIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birth = 0; // nanoseconds since 1970; 0 when the file system keeps none
    std::string origin;     // the path the Trash's info file names; empty where it keeps none
    bool operator==(const TrashIdentity&) const = default;
};

// Which item an entry is: device and inode, and the birth time that tells a
// newcomer on a reused inode apart.
struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birth = 0; // nanoseconds since 1970; 0 when the file system keeps none
    bool operator==(const ItemIdentity&) const = default;
};

// An item that travelled in a carrier: the real folder it left and the item
// itself, so that putting it back returns exactly this item to exactly that
// folder, whatever took the names on the way since.
struct CarriedItem {
    std::string folder;          // the resolved folder the item left
    ItemIdentity folderIdentity; // of that folder then
    ItemIdentity item;           // of the item
    bool operator==(const CarriedItem&) const = default;
};

struct RemovalRecord {
    std::string original;                  // where the item was before the action
    std::string trashed;                   // where it is now (inside its carrier, for a carried item)
    std::int64_t size = 0;                 // bytes it occupied
    std::optional<std::string> carrier;    // the carrier folder's place in the Trash, for carried items
    std::optional<TrashIdentity> identity; // of what lies in the Trash: the carrier when there is one
    std::optional<CarriedItem> carried;    // for carried items: where it came from, and which item it is

    const std::string& id() const { return original; }
    bool operator==(const RemovalRecord&) const = default;
};

// The keyed form: "original", "trashed" (file URLs), "size", and "carrier",
// "identity" and "carried" only when present.
std::string encode(const RemovalRecord& record);
std::optional<RemovalRecord> decodeRemovalRecord(const std::string& text);

struct RemovalFailure {
    std::string url;    // the item that failed (the record's original, for put back and delete for good)
    std::string reason; // English: why

    const std::string& id() const { return url; }
    bool operator==(const RemovalFailure&) const = default;
};

struct RemovalReport {
    std::vector<RemovalRecord> records;    // in the order the items moved
    std::vector<RemovalFailure> failures;  // in the order they failed
    std::vector<InstalledApp> removedApps; // applications whose bundles moved

    std::int64_t freedBytes() const;
};

struct RemovalEvent {
    enum class Kind { appRemoved, itemRemoved, failed };
    Kind kind = Kind::itemRemoved;
    std::optional<InstalledApp> app;       // appRemoved
    std::optional<RemovalRecord> record;   // itemRemoved
    std::optional<RemovalFailure> failure; // failed

    static RemovalEvent appRemoved(InstalledApp app) { return {Kind::appRemoved, std::move(app), {}, {}}; }
    static RemovalEvent itemRemoved(RemovalRecord record) { return {Kind::itemRemoved, {}, std::move(record), {}}; }
    static RemovalEvent failed(RemovalFailure failure) { return {Kind::failed, {}, {}, std::move(failure)}; }
};

} // namespace brightnook
