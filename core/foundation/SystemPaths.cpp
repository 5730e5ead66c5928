/*
 * Builds every location the core works with from one SystemPaths value, and provides the lexical
 * path helpers that the rest of the code uses to compare paths. The accessors get Library,
 * support, cache and log paths by appending to home, systemRoot or the optional folders. An unset
 * folder falls back from cacheFolder to dataFolder, then to the legacy folder below home. live()
 * fills the value from the platform's folders, while sandbox() places every location below one
 * root and leaves both optional folders unset. moveLegacySupportDirectory() uses
 * supportDirectory() and scanLog() to decide where old state goes.
 */
#include "core/foundation/SystemPaths.h"

#include "core/platform/UserFolders.h"

#include <filesystem>
#include <vector>

namespace brightnook {

// Leading slashes of the component are dropped, so it always joins as a relative part: "/a" plus
// "/b" gives "/a/b". An empty or all-slash component returns base unchanged. A slash is added only
// when base does not already end with one.
std::string appendingPath(std::string_view base, std::string_view component) {
    std::string result(base);
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    if (component.empty()) return result;
    if (result.empty() || result.back() != '/') result += '/';
    result += component;
    return result;
}

std::string SystemPaths::userLibrary() const { return appendingPath(home, "Library"); }

std::string SystemPaths::systemLibrary() const { return appendingPath(systemRoot, "Library"); }

std::string SystemPaths::legacySupportDirectory() const {
    return appendingPath(home, "Library/Application Support/Brightnook");
}

std::string SystemPaths::supportDirectory() const { return dataFolder ? *dataFolder : legacySupportDirectory(); }

// In a sandbox both optional folders are unset, so cache and support both resolve to the legacy
// folder.
std::string SystemPaths::cacheDirectory() const { return cacheFolder ? *cacheFolder : supportDirectory(); }

std::string SystemPaths::scanLog() const { return appendingPath(supportDirectory(), "Logs/scan.log"); }

int SystemPaths::moveLegacySupportDirectory() const {
    namespace fs = std::filesystem;
    const fs::path legacy = legacySupportDirectory();
    const fs::path target = supportDirectory();
    // One error_code is passed to every call, so no filesystem failure throws. Each call
    // overwrites it, so a check right after a rename reflects only that rename.
    std::error_code error;
    int moved = 0;
    // Earlier builds kept the scan log in a macOS-style folder of its own.
    const fs::path oldLogs = fs::path(userLibrary()) / "Logs/Brightnook";
    const fs::path log = scanLog();
    // symlink_status does not follow links. The old log moves only when it is itself a regular
    // file and nothing occupies the new place, not even a dangling link.
    if (fs::is_regular_file(fs::symlink_status(oldLogs / "scan.log", error)) &&
        !fs::exists(fs::symlink_status(log, error))) {
        fs::create_directories(log.parent_path(), error);
        fs::rename(oldLogs / "scan.log", log, error);
        if (!error) ++moved;
    }
    // fs::remove fails on a folder that is missing or not empty, and that ends the upward walk.
    // The walk also stops at home, or right after it removes a folder named Library.
    for (fs::path folder = oldLogs; folder != fs::path(home) && fs::remove(folder, error);
         folder = folder.parent_path())
        if (folder.filename() == "Library") break;

    // Nothing more happens when both paths clean to the same folder, as in a sandbox. It also
    // stops when the legacy path is not a real folder; a link there counts as not a folder.
    if (cleanPath(legacy.string()) == cleanPath(target.string()) ||
        !fs::is_directory(fs::symlink_status(legacy, error)))
        return moved;
    fs::create_directories(target, error);
    for (const auto& item : fs::directory_iterator(legacy, error)) {
        const std::string name = item.path().filename().string();
        // Update staging is deleted rather than moved. Any other item moves only when the target
        // has no entry of that name, so existing state is never overwritten. The skipped item
        // keeps the legacy folder non-empty, which ends the removal walk below.
        if (name == "Update" || name == "Update.lock") {
            fs::remove_all(item.path(), error);
        } else if (!fs::exists(fs::symlink_status(target / name, error))) {
            fs::rename(item.path(), target / name, error);
            if (!error) ++moved;
        }
    }
    // Only folders that are empty now go.
    for (fs::path folder = legacy; folder != fs::path(home) && fs::remove(folder, error); folder = folder.parent_path())
        if (folder.filename() == "Library") break;
    return moved;
}

// The home folder is cleaned so that comparisons with other cleaned paths hold. The system's
// application folder is listed before the user's.
SystemPaths SystemPaths::live() {
    std::string home = cleanPath(platform::homeFolder());
    return SystemPaths{
        .home = home,
        .systemRoot = "/",
        .applicationRoots = {"/Applications", appendingPath(home, "Applications")},
        .trashOverride = std::nullopt,
        .dataFolder = appendingPath(cleanPath(platform::dataHomeFolder(home)), "brightnook"),
        .cacheFolder = appendingPath(cleanPath(platform::cacheHomeFolder(home)), "brightnook"),
    };
}

// Every location lives below root. With trashOverride set, the Trash is a plain folder there.
SystemPaths SystemPaths::sandbox(const std::string& root) {
    return SystemPaths{
        .home = appendingPath(root, "home"),
        .systemRoot = appendingPath(root, "system"),
        .applicationRoots = {appendingPath(root, "Applications"), appendingPath(root, "home/Applications")},
        .trashOverride = appendingPath(root, "Trash"),
        .dataFolder = std::nullopt,
        .cacheFolder = std::nullopt,
    };
}

// Splits on every slash; a trailing slash yields an empty part, which is dropped like ".". A ".."
// pops the previous part unless that part is itself a kept "..". At the top of an absolute path a
// ".." is dropped. Example: "/a/./b/../c/" keeps a and c and gives "/a/c"; "../x/.." gives "..".
// An empty relative result becomes ".".
std::string cleanPath(std::string_view path) {
    if (path.empty()) return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // folded away
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part); // a relative path keeps its leading ".."
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    if (absolute) result = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    if (result.empty()) result = ".";
    return result;
}

// The added slash keeps sibling names apart: "/a/bc" is not inside "/a/b", because the prefix is
// "/a/b/".
bool isInside(std::string_view path, std::string_view folder) {
    const std::string prefix = cleanPath(folder) + "/";
    return cleanPath(path).starts_with(prefix);
}

std::string trimmingSuffix(std::string_view text, std::string_view suffix) {
    if (text.size() > suffix.size() && text.ends_with(suffix))
        return std::string(text.substr(0, text.size() - suffix.size()));
    return std::string(text);
}

// Works on the cleaned path, so "/a/b/" gives "b", and a single relative component comes back
// whole.
std::string lastComponent(std::string_view path) {
    std::string clean = cleanPath(path);
    if (clean == "/") return {};
    size_t slash = clean.rfind('/');
    return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// Example: "/a" gives "/", "a" gives ".", and "/a/b/" gives "/a".
std::string deletingLastComponent(std::string_view path) {
    std::string clean = cleanPath(path);
    if (clean == "/") return clean;
    size_t slash = clean.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return clean.substr(0, slash);
}

// Trailing slashes are stripped, keeping at least one character, and then only the text after the
// last slash is examined. For example, "/x/Foo.app/" gives "app" and "a." gives an empty
// extension. The result views the caller's text, so it is valid only while that text lives.
std::string_view pathExtension(std::string_view path, bool leadingDotCounts, bool spacesCount) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (dot == 0 && !leadingDotCounts)) return {};
    const std::string_view extension = path.substr(dot + 1);
    if (!spacesCount && extension.find(' ') != std::string_view::npos) return {};
    return extension;
}

} // namespace brightnook
