// The history of slimmed applications: one record per app whose original
// waits in the Trash, kept in "slimmed-apps.json" in the support folder.
#pragma once

#include "core/foundation/SystemPaths.h"

#include <cstdint>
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

struct SlimRecord {
    std::string appName;                // the bundle's file name without ".app"
    std::string appURL;                 // where the slimmed app lies (a path)
    std::string backup;                 // where the original lies in the Trash
    std::optional<std::string> carrier; // the carrier folder in the Trash that holds `backup`
    std::int64_t savedBytes = 0;
    double date = 0;                             // seconds since 1970
    std::optional<std::string> rootOwner;        // "uid:gid" when the administrator script replaced the app
    std::optional<SlimIdentity> carrierIdentity; // of the carrier, as the Trash took it

    const std::string& id() const { return appURL; }
    bool operator==(const SlimRecord&) const = default;
};

// The JSON of a list of records (compact, "\/" for every slash) and back;
// nothing when any record fails to decode.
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
    // file is missing, unreadable or damaged. Never fails; never writes.
    std::vector<SlimRecord> load() const;

    // Writes the whole list atomically, making the support folder when needed.
    // A file there that does not decode is first kept aside as
    // "slimmed-apps.json.damaged". Never fails towards the caller.
    void save(const std::vector<SlimRecord>& records) const;

private:
    SystemPaths paths_;
};

} // namespace brightnook
