// What slimming may do to one application: the files whose Intel code can go
// without breaking a signature, or why the application is left alone.
#pragma once

#include "core/inventory/InstalledApp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook {

// Why an application is left alone, in the order in which they are tested.
// otherUsersApp and changeableFolder: an app the user cannot replace in the
// user's own process goes to the administrator only when it is root's (or the
// user's own) in a folder the user may not change.
enum class SlimBlocker {
    apple,
    appStore,
    rosettaInUse,
    otherUsersApp,
    changeableFolder,
    setuid,
    intelHelpers,
    nothingToRemove
};

// "apple", "appStore", ... (the case names).
std::string_view rawValue(SlimBlocker blocker);
// The English sentence the user sees.
std::string explanation(SlimBlocker blocker);

// One file of a bundle that will be thinned.
struct SlimFile {
    std::string relativePath;    // below the bundle folder, no leading "/"
    std::int64_t intelBytes = 0; // estimated bytes that thinning frees
    bool isCompressed = false;   // the file system keeps it compressed
    bool operator==(const SlimFile&) const = default;
};

struct SlimPlan {
    InstalledApp app;
    std::vector<SlimFile> files;        // in the order the walk met them
    int sealedFiles = 0;                // universal files left alone because a seal hashes them
    std::optional<SlimBlocker> blocker; // absent: the app may be slimmed
    bool hostsPlugins = false;          // looks like a host of audio plug-ins

    const std::string& id() const { return app.url; }
    std::int64_t estimatedSavings() const;
    bool operator==(const SlimPlan&) const = default;
};

} // namespace brightnook
