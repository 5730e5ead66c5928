// Finds what installed applications leave behind in the user's and the
// system's Library folders, and measures it.
//
// One pass (find) lists 38 known Library folders, lets a fixed order of rules
// decide for every entry which applications own it and how surely, adds the
// folder that encloses an application inside an application folder, and hands
// back the items per application, unmeasured. Inside a pass an application is
// named by its position in the list given to find.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"
#include "core/inventory/Leftover.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook {

class Collector;
class Owners;

class LeftoverFinder final {
public:
    // The ways an entry may be attributed; each searched folder allows some.
    enum class Rule { bundleID, name, vendor, launchJob, privilegedHelper, group, crashReport };

    // One searched folder: every item attributed from it gets its category.
    struct Location {
        std::string folder;
        LeftoverCategory category = LeftoverCategory::appData;
        std::set<Rule> rules;
    };

    explicit LeftoverFinder(SystemPaths paths) : paths_(std::move(paths)) {}

    const SystemPaths& paths() const { return paths_; }

    // Strictly inside the user's Library/Containers or Library/Group Containers,
    // whose contents are not walked without Full Disk Access.
    bool isGuarded(const std::string& path) const;

    // The leftovers of every application (keyed by InstalledApp::id), each
    // list ordered by clean path; unmeasured. Never fails.
    std::map<std::string, std::vector<Leftover>> find(const std::vector<InstalledApp>& apps) const;

    // The same items in the same order with size and lastModified filled in.
    // Without Full Disk Access a guarded item only gets its own date.
    std::vector<Leftover> measured(std::vector<Leftover> items, bool hasFullDiskAccess) const;

    // --- The parts of a pass ------------------------------------------------

    // The 38 searched folders, in the order they are listed.
    std::vector<Location> locations() const;
    // The entries of a folder (full paths, hidden ones included, ignoredNames
    // left out), listed under the watchdog; empty when it cannot be listed.
    static std::vector<std::string> listing(const std::string& folder);
    static const std::set<std::string>& ignoredNames();

    // Decides who owns one entry of a location and records it.
    void classify(const std::string& entry, const Location& location, const Owners& owners, Collector& collector) const;
    // A folder named after a vendor: its children that name one of the
    // vendor's applications, else the folder itself, loosely.
    void addVendorFolder(const std::string& folder, const Location& location, const std::vector<int>& vendorApps,
                         const Owners& owners, Collector& collector) const;
    // A launch agent or daemon property list; false when it was not recorded,
    // so that the other rules are tried.
    bool addLaunchJob(const std::string& job, const Location& location, const Owners& owners,
                      Collector& collector) const;
    // The folder of its own that holds an application inside an application folder.
    void addApplicationFolders(const std::vector<InstalledApp>& apps, Collector& collector) const;

    // Whether a name is specific enough to attribute an item by name alone.
    static bool isDistinctive(std::string_view name);
    // The process a crash or diagnostic report is about, from its file name.
    static std::optional<std::string> crashReportProcess(std::string_view name);
    // Words that never make a name distinctive (keys in normalized form).
    static const std::set<std::string>& genericNames();

private:
    SystemPaths paths_;
};

} // namespace brightnook
