/*
 * Finds application bundles and reads each one into an InstalledApp. findApps walks the
 * application folders depth first through listFolders, whose listing runs under Patience, so a
 * folder that is given up on lists nothing. readAll reads the found bundles on a pool of threads
 * that take indexes from a shared atomic counter; each read also runs under Patience. scan then
 * sorts the records by name. A single read combines the Info.plist, the signature of the main
 * executable, the nested code folders and a check for a receipt file.
 */
#include "core/inventory/AppScanner.h"

#include "core/foundation/MachO.h"
#include "core/foundation/PackageExtensions.h"
#include "core/foundation/Patience.h"
#include "core/inventory/AppleNames.h"
#include "core/inventory/PathNames.h"
#include "core/inventory/ScannedPropertyLists.h"
#include "core/platform/CodeSigning.h"
#include "core/platform/Processors.h"
#include "core/platform/PropertyList.h"
#include "core/platform/Unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

namespace brightnook::AppScanner {
namespace {

constexpr std::string_view applicationGroupsKey = "com.apple.security.application-groups";

// Nested code folders, searched in this order, inside Contents.
constexpr std::string_view nestedCodeFolders[] = {
    "PlugIns", "XPCServices",  "Library/LoginItems", "Library/LaunchServices", "Library/SystemExtensions",
    "Helpers", "Applications",
};

// Each entry that listFolders makes has isDirectory set, since only folders are kept.
struct ListedEntry {
    std::string name;
    bool isDirectory = false;
};

// The visible entries of a folder that are folders and not symbolic links.
std::vector<ListedEntry> listFolders(const std::string& folder) {
    // The folder is copied into the closure. When Patience::run gives up, it returns nullopt and
    // the folder counts as empty. beat() is called once for each visible entry.
    std::optional<std::vector<ListedEntry>> entries =
        Patience::run(folder, Patience::limit, [folder](Patience& patience) {
            std::vector<ListedEntry> found;
            std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
            if (!directory) return found;
            const int fd = ::dirfd(directory.get());
            while (const dirent* entry = ::readdir(directory.get())) {
                const std::string_view name = entry->d_name;
                if (name.empty() || name.front() == '.') continue; // hidden, and "." and ".."
                patience.beat();
                struct stat status {};
                // fstatat runs relative to the open directory and does not follow links. A link to
                // a folder therefore reports as a link and is skipped, and an entry that vanished
                // or cannot be read is skipped too.
                if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (!S_ISDIR(status.st_mode)) continue; // links and files
                found.push_back({std::string(name), true});
            }
            return found;
        });
    return entries ? std::move(*entries) : std::vector<ListedEntry>{};
}

// `depth` is the level of the entries in `folder`, starting at 1. Entries at maxDepth are still
// checked for ".app" but are not entered, so with 4 a bundle is found up to four levels below a
// root. `seen` holds cleaned paths, so a bundle reached twice is listed once, under the first path
// found.
void visit(const std::string& folder, int depth, int maxDepth, std::vector<std::string>& found,
           std::unordered_set<std::string>& seen) {
    for (const ListedEntry& entry : listFolders(folder)) {
        const std::string path = appendingPath(folder, entry.name);
        const std::string_view extension = PathNames::pathExtension(entry.name);
        if (extension == "app") {
            // A bundle is never entered, so apps nested inside apps are not found here.
            if (seen.insert(cleanPath(path)).second) found.push_back(path);
        } else if (depth < maxDepth && !isPackageExtension(extension)) {
            visit(path, depth + 1, maxDepth, found, seen);
        }
    }
}

// Unlike listFolders, this keeps hidden entries, files and links, and it runs without Patience. A
// folder that cannot be opened lists nothing.
std::vector<std::string> listAll(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory) return names;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// stat follows links, so a dangling link counts as absent.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

// Roots are visited in the given order, and that order fixes the discovery order of the result.
std::vector<std::string> findApps(const std::vector<std::string>& folders, int maxDepth) {
    std::vector<std::string> found;
    std::unordered_set<std::string> seen;
    for (const std::string& folder : folders) visit(folder, 1, maxDepth, found, seen);
    return found;
}

// An unreadable signature gives empty details. Groups are taken only when the entitlements parse
// as a property list and the key holds a list of strings.
SigningDetails signingInfo(const std::string& executable) {
    SigningDetails details;
    const std::optional<platform::SigningInfo> info = platform::readSigningInfo(executable);
    if (!info) return details;
    details.teamID = info->teamIdentifier;
    if (info->entitlements)
        if (std::optional<platform::PropertyListValue> entitlements = platform::parsePropertyList(*info->entitlements))
            if (std::optional<std::vector<std::string>> groups = entitlements->stringList(applicationGroupsKey))
                details.appGroups = std::move(*groups);
    return details;
}

std::vector<std::string> nestedIDs(const std::string& contents, const std::string& excluding) {
    // Identifiers are kept under their composed form, so that canonically
    // equivalent spellings count once (the first one read stays) and order by
    // that form; the app's own identifier goes however it is spelled.
    std::map<std::string, std::string> ids;
    const auto insert = [&ids](const std::string& id) { ids.emplace(platform::composed(id), id); };
    for (std::string_view folder : nestedCodeFolders) {
        const std::string base = appendingPath(contents, folder);
        // A missing folder lists nothing. Each name is tried as a bundle through
        // name/Contents/Info.plist; a file or link simply has no readable plist.
        for (const std::string& name : listAll(base)) {
            const std::optional<platform::PropertyListValue> info =
                readScannedPropertyList(appendingPath(base, name + "/Contents/Info.plist"));
            if (info)
                if (std::optional<std::string> id = info->string("CFBundleIdentifier")) {
                    insert(*id);
                    continue;
                }
            // Helper tools here are named by their identifier, whose last part
            // reads like an extension ("com.acme.tool.helper"), so only a
            // property list counts as a file with an extension.
            if (folder == "Library/LaunchServices" && PathNames::pathExtension(name) != "plist") insert(name);
        }
    }
    ids.erase(platform::composed(excluding));
    std::vector<std::string> sorted;
    sorted.reserve(ids.size());
    // Map order is the byte order of the composed keys, so the output ascends by composed form.
    // Each element keeps the spelling that was read first.
    for (auto& entry : ids) sorted.push_back(std::move(entry.second));
    return sorted;
}

std::optional<std::int64_t> lastUsedDate(const std::string&) { return std::nullopt; }

std::optional<InstalledApp> read(const std::string& bundle) {
    const std::string contents = appendingPath(bundle, "Contents");
    const std::optional<platform::PropertyListValue> info =
        readScannedPropertyList(appendingPath(contents, "Info.plist"));
    // The plist must be a dictionary; a readable plist of any other type yields nothing.
    if (!info || info->dictionary() == nullptr) return std::nullopt;

    InstalledApp app;
    app.url = bundle;
    std::optional<std::string> bundleID = info->string("CFBundleIdentifier");
    if (!bundleID || bundleID->empty()) return std::nullopt;
    app.bundleID = std::move(*bundleID);
    app.executableName = info->string("CFBundleExecutable");

    // Only a name that stays inside Contents/MacOS leads to the executable.
    const std::optional<std::string> executable = app.executableURL();
    // Without a usable executable, team, groups and architectures stay empty, and isSignedByApple
    // below is false.
    if (executable) {
        SigningDetails signing = signingInfo(*executable);
        app.teamID = std::move(signing.teamID);
        app.appGroups = std::move(signing.appGroups);
    }
    if (const platform::PropertyListValue* helpers = info->find("SMPrivilegedExecutables"))
        app.privilegedHelpers = helpers->keys();
    if (executable) app.architectures = MachO::families(*executable);
    // The name comes from the bundle's path component, not from the plist, and it is the key that
    // sortByName uses.
    app.name = std::string(PathNames::deletingPathExtension(lastComponent(bundle)));
    app.bundleName = info->string("CFBundleName");
    app.version = info->string("CFBundleShortVersionString");
    // A missing short version falls back to CFBundleVersion; when both are absent the version
    // stays absent.
    if (!app.version) app.version = info->string("CFBundleVersion");
    app.category = info->string("LSApplicationCategoryType");
    app.helperIDs = nestedIDs(contents, app.bundleID);
    app.isAppStore = exists(appendingPath(contents, "_MASReceipt"));
    app.lastUsed = lastUsedDate(bundle);
    // Both tests must pass: the identifier must read as Apple's, and the executable must be
    // Apple-anchored. Short-circuiting keeps the anchor check from running without an executable.
    app.isSignedByApple = AppleNames::isApple(app.bundleID) && executable && platform::isAppleAnchored(*executable);
    return app;
}

std::vector<InstalledApp> readAll(const std::vector<std::string>& bundles) {
    // The bundle list is copied into the shared state, and each thread claims its next index with
    // fetch_add. Every bundle is therefore read by exactly one thread, and finished records are
    // appended under the mutex in the order they complete.
    struct Shared {
        std::vector<std::string> bundles;
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::vector<InstalledApp> finished;
    };
    auto shared = std::make_shared<Shared>();
    shared->bundles = bundles;

    const auto work = [shared] {
        for (;;) {
            const std::size_t i = shared->next.fetch_add(1);
            if (i >= shared->bundles.size()) return;
            const std::string bundle = shared->bundles[i];
            // The outer optional is empty when Patience gave up on the read; the inner one is
            // empty when read rejected the bundle. Only a present record is kept.
            std::optional<std::optional<InstalledApp>> app =
                Patience::run(bundle, Patience::limit, [bundle](Patience&) { return read(bundle); });
            if (app && *app) {
                std::lock_guard guard(shared->lock);
                shared->finished.push_back(std::move(**app));
            }
        }
    };

    // The calling thread works too; helpers that cannot be started are simply fewer.
    const std::size_t width =
        std::min<std::size_t>(static_cast<std::size_t>(platform::activeProcessorCount()), bundles.size());
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < width; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    std::lock_guard guard(shared->lock);
    return std::move(shared->finished);
}

// Stable, so apps with equal names keep the order in which their reads finished.
void sortByName(std::vector<InstalledApp>& apps) {
    std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return platform::naturalCompare(a.name, b.name) < 0;
    });
}

std::vector<InstalledApp> scan(const SystemPaths& paths) {
    // Bundles are searched up to four levels below each application root.
    std::vector<InstalledApp> apps = readAll(findApps(paths.applicationRoots, 4));
    sortByName(apps);
    return apps;
}

} // namespace brightnook::AppScanner
