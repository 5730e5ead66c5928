// The locations every engine receives, and the path rules used throughout.
//
// Paths are std::string holding the file system's raw bytes; they are never
// re-encoded. Paths are compared in their cleanPath form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook {

struct SystemPaths {
    std::string home;                          // the user's home folder
    std::string systemRoot;                    // "/" for the running system
    std::vector<std::string> applicationRoots; // folders that hold applications, in order
    std::optional<std::string> trashOverride;  // set: a folder standing in for the Trash (sandbox behaviour)
    // The app's own state: what it keeps (histories, logs, work folders) and
    // what it may lose (update staging). Unset: both in the legacy folder
    // below home (as in a sandbox).
    std::optional<std::string> dataFolder;
    std::optional<std::string> cacheFolder;

    bool operator==(const SystemPaths&) const = default;

    // home/Library
    std::string userLibrary() const;
    // systemRoot/Library
    std::string systemLibrary() const;
    // The app's own kept state: dataFolder, else legacySupportDirectory().
    std::string supportDirectory() const;
    // The app's own state that may be lost: cacheFolder, else supportDirectory().
    std::string cacheDirectory() const;
    // The scan log, kept with the rest of the app's state: supportDirectory()/Logs/scan.log.
    std::string scanLog() const;
    // home/Library/Application Support/Brightnook: where earlier builds kept
    // their state on every system.
    std::string legacySupportDirectory() const;

    // Moves what the legacy folder holds into supportDirectory() (when the two
    // differ), once: each item that is not there yet moves by rename, the
    // update staging ("Update", "Update.lock") is dropped, and the legacy
    // folder goes, with "Application Support" and "Library" above it when
    // that leaves them empty. The scan log of earlier builds
    // (home/Library/Logs/Brightnook/scan.log) moves to scanLog() the same
    // way, its folders going when empty. Returns how many items moved.
    int moveLegacySupportDirectory() const;

    // The running user's set, computed anew on every call: the app's state
    // under $XDG_DATA_HOME/brightnook and $XDG_CACHE_HOME/brightnook.
    static SystemPaths live();
    // The whole core pointed at a prepared folder tree below `root`.
    static SystemPaths sandbox(const std::string& root);
};

// Appends one component (or a relative path) to a path: "/" + "a" is "/a".
std::string appendingPath(std::string_view base, std::string_view component);

// The standardized form of an absolute path: "." components removed, ".."
// resolved lexically, repeated slashes folded, no trailing slash ("/" stays).
std::string cleanPath(std::string_view path);

// True exactly when cleanPath(path) begins with cleanPath(folder) + "/".
// A path is never inside itself, and nothing is inside "/" (the prefix is "//").
bool isInside(std::string_view path, std::string_view folder);

// `text` without `suffix` when it ends with it and is strictly longer
// (lengths in characters); otherwise `text` unchanged.
std::string trimmingSuffix(std::string_view text, std::string_view suffix);

// The last path component of a path ("" for "/"), and the path without it.
std::string lastComponent(std::string_view path);
std::string deletingLastComponent(std::string_view path);

// The extension of the last component of `path` (a trailing "/" ignored): the
// text after its last ".", as it stands (callers lower-case it where their rule
// asks). Empty when there is none; a name whose only "." is its first character
// (".hidden") has one only when `leadingDotCounts`. Unless `spacesCount`, text
// holding a space is no extension ("Meeting 10.30 copy" has none).
std::string_view pathExtension(std::string_view path, bool leadingDotCounts = false, bool spacesCount = true);

} // namespace brightnook
