/*
 * Finds every application's leftovers. It indexes the apps in Owners, lists each location folder,
 * and hands every entry to classify with that location's category and rules. It then adds folders
 * in an application root that hold exactly one app, and returns the collector's result. Listings
 * run under the Patience watchdog, so a stalled folder counts as empty. measured fills in sizes
 * and dates later. Items under the containers folders get only a modification date without full
 * disk access, and installed folders are measured without the bundles inside them.
 */
#include "core/inventory/LeftoverFinder.h"

#include "core/foundation/DiskUsage.h"
#include "core/foundation/Patience.h"
#include "core/inventory/AppScanner.h"
#include "core/inventory/Collector.h"
#include "core/inventory/Owners.h"
#include "core/platform/Unicode.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace brightnook {

// Applies to paths under the home's Library/Containers and Library/Group Containers.
bool LeftoverFinder::isGuarded(const std::string& path) const {
    return isInside(path, appendingPath(paths_.home, "Library/Containers")) ||
        isInside(path, appendingPath(paths_.home, "Library/Group Containers"));
}

// Each row gives a folder, the category of what is found in it, and the rules that may attribute
// its entries; entries reach classify in row order.
std::vector<LeftoverFinder::Location> LeftoverFinder::locations() const {
    using enum Rule;
    using enum LeftoverCategory;
    const std::string user = paths_.userLibrary();
    const std::string system = paths_.systemLibrary();
    auto at = [](const std::string& library, std::string_view relative) { return appendingPath(library, relative); };

    std::vector<Location> rows{
        {at(user, "Application Support"), appData, {bundleID, name, vendor}},
        {at(user, "Containers"), appData, {bundleID}},
        {at(user, "Group Containers"), appData, {group}},
        {at(user, "Application Scripts"), appData, {bundleID}},
        {at(user, "Caches"), caches, {bundleID, name}},
        {at(user, "HTTPStorages"), caches, {bundleID}},
        {at(user, "WebKit"), caches, {bundleID}},
        {at(user, "Cookies"), caches, {bundleID}},
        {at(user, "Preferences"), preferences, {bundleID}},
        {at(user, "Preferences/ByHost"), preferences, {bundleID}},
        {at(user, "Logs"), logs, {bundleID, name}},
        {at(user, "Logs/DiagnosticReports"), logs, {crashReport}},
        {at(user, "Logs/DiagnosticReports/Retired"), logs, {crashReport}},
        {at(user, "Application Support/CrashReporter"), logs, {crashReport}},
        {at(user, "Saved Application State"), savedState, {bundleID}},
        {at(user, "Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments"),
         savedState,
         {bundleID}},
        {at(user, "LaunchAgents"), launchItems, {bundleID, launchJob}},
        {at(system, "Application Support"), appData, {bundleID, name, vendor}},
        {at(system, "Caches"), caches, {bundleID, name}},
        {at(system, "Preferences"), preferences, {bundleID}},
        {at(system, "Logs"), logs, {bundleID, name}},
        {at(system, "LaunchAgents"), launchItems, {bundleID, launchJob}},
        {at(system, "LaunchDaemons"), launchItems, {bundleID, launchJob}},
        {at(system, "PrivilegedHelperTools"), launchItems, {bundleID, privilegedHelper}},
    };
    // Each plug-in folder is listed in both the user and the system library, matched by bundle
    // identifier and name.
    for (std::string_view folder : {"Internet Plug-Ins", "PreferencePanes", "QuickLook", "Spotlight", "Screen Savers",
                                    "Services", "Input Methods"}) {
        rows.push_back({at(user, folder), plugins, {bundleID, name}});
        rows.push_back({at(system, folder), plugins, {bundleID, name}});
    }
    return rows;
}

// Built once, on first call; listing drops entries with these names.
const std::set<std::string>& LeftoverFinder::ignoredNames() {
    static const std::set<std::string> names{".DS_Store", ".localized", ".com.apple.containermanagerd.metadata.plist"};
    return names;
}

namespace {

// Every name in a folder, hidden ones included, listed under the watchdog;
// nullopt when it stalled.
std::optional<std::vector<std::string>> namesIn(const std::string& folder) {
    // Returns nullopt when the watchdog gives up; a folder that cannot be opened gives an empty
    // list instead.
    return Patience::run(folder, Patience::limit, [folder](Patience& patience) {
        std::vector<std::string> found;
        std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
        if (!directory) return found;
        while (const dirent* entry = ::readdir(directory.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            found.emplace_back(name);
            // Each entry read tells the watchdog the listing is still making progress.
            patience.beat();
        }
        return found;
    });
}

// What the tree at `path` occupies without the application bundles in
// `bundles`: folders on the way to a bundle are opened, everything else is
// measured whole, with its dates. Neither the bundles' dates count nor those
// of the folders on the way: such a folder takes the time its bundle left and
// came back (a removal and its undo), which is not the app's activity.
DiskUsage::Measurement measuredWithout(const std::string& path, const std::vector<std::string>& bundles) {
    // True when some bundle lies inside path, so path must be opened rather than measured whole.
    const bool holdsBundle =
        std::any_of(bundles.begin(), bundles.end(), [&](const std::string& b) { return isInside(b, path); });
    if (!holdsBundle) {
        // Clean forms are compared so that spelling differences do not hide a bundle; a bundle
        // yields size 0 and no date.
        const bool isBundle = std::any_of(bundles.begin(), bundles.end(),
                                          [&](const std::string& b) { return cleanPath(b) == cleanPath(path); });
        return isBundle ? DiskUsage::Measurement{} : DiskUsage::measure(path);
    }
    DiskUsage::Measurement total{0, std::nullopt};
    // For /Applications/Foo holding Foo.app and Readme, Foo.app contributes nothing and the total
    // is Readme's size and date.
    for (const std::string& name : namesIn(path).value_or(std::vector<std::string>{})) {
        const DiskUsage::Measurement part = measuredWithout(appendingPath(path, name), bundles);
        total.size += part.size;
        if (part.newest && (!total.newest || *part.newest > *total.newest)) total.newest = part.newest;
    }
    return total;
}

} // namespace

// Returns full paths without ignored names; the result is empty when the folder stalled or could
// not be opened.
std::vector<std::string> LeftoverFinder::listing(const std::string& folder) {
    const std::optional<std::vector<std::string>> names = namesIn(folder);
    std::vector<std::string> entries;
    if (!names) return entries;
    entries.reserve(names->size());
    for (const std::string& name : *names)
        if (!ignoredNames().contains(name)) entries.push_back(appendingPath(folder, name));
    return entries;
}

std::map<std::string, std::vector<Leftover>> LeftoverFinder::find(const std::vector<InstalledApp>& apps) const {
    Collector collector(apps);
    {
        // The Owners index is scoped to the location pass; addApplicationFolders works from the
        // apps and the collector alone.
        const Owners owners(apps);
        for (const Location& location : locations())
            for (const std::string& entry : listing(location.folder)) classify(entry, location, owners, collector);
    }
    addApplicationFolders(apps, collector);
    return collector.result();
}

void LeftoverFinder::addApplicationFolders(const std::vector<InstalledApp>& apps, Collector& collector) const {
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const InstalledApp& app = apps[i];
        const std::string parent = deletingLastComponent(app.url);
        const std::string* root = nullptr;
        // Only the first root that contains the parent is used; an app outside every root is
        // skipped.
        for (const std::string& candidate : paths_.applicationRoots)
            if (isInside(parent, candidate)) {
                root = &candidate;
                break;
            }
        if (root == nullptr) continue;
        // A folder holding two or more bundles within depth 4 is skipped.
        if (AppScanner::findApps({parent}, 4).size() != 1) continue;

        // Both names are normalized and split by platform::characters, then compared element by
        // element.
        const std::vector<std::string> folderKey = platform::characters(Owners::normalized(lastComponent(parent)));
        const std::vector<std::string> appKey = platform::characters(Owners::normalized(app.name));
        std::size_t common = 0;
        while (common < folderKey.size() && common < appKey.size() && folderKey[common] == appKey[common]) ++common;
        // One key must be a prefix of the other, longer than 3 elements: a 6-element folder key
        // sharing all 4 elements of the app key gives name, an app key longer than the folder key
        // gives related, and 3-element keys never match.
        if (common > 3 && common == std::min(folderKey.size(), appKey.size())) {
            const MatchConfidence confidence =
                folderKey.size() >= appKey.size() ? MatchConfidence::name : MatchConfidence::related;
            // i is a valid owner position because find builds the collector from this same apps
            // list.
            collector.add(parent, LeftoverCategory::installed, confidence, {static_cast<int>(i)});
        }
    }
}

std::vector<Leftover> LeftoverFinder::measured(std::vector<Leftover> items, bool hasFullDiskAccess) const {
    for (Leftover& item : items) {
        // Without full disk access, a guarded item keeps its size unchanged and gets only a
        // modification date.
        if (!hasFullDiskAccess && isGuarded(item.url)) {
            item.lastModified = DiskUsage::modificationDate(item.url);
            continue;
        }
        // The folder that holds an application is measured without the
        // bundles in it: they are listed, and counted, as applications.
        const DiskUsage::Measurement measurement = item.category == LeftoverCategory::installed
            ? measuredWithout(item.url, AppScanner::findApps({item.url}, 4))
            : DiskUsage::measure(item.url);
        item.size = measurement.size;
        item.lastModified = measurement.newest;
    }
    return items;
}

} // namespace brightnook
