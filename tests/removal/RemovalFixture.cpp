/*
 * Builds a throwaway removal world inside a temporary directory. The constructor lays out the
 * application and Library folders and a shell stub that stands in for launch control, and the make
 * helpers plant app bundles and leftovers there. remover() wires a Remover to those paths, with a
 * write check that honours protectedPaths. snapshot() records the whole tree so before and after
 * states can be compared, and recorder() turns the Remover's events into text lines.
 */
#include "RemovalFixture.h"

#include "core/removal/RootScript.h"

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::test {

// paths is built from dir.path() in the initializer list, which works only because dir is declared
// before paths in the class.
RemovalSandbox::RemovalSandbox() : paths(SystemPaths::sandbox(dir.path())) {
    makeFolders(paths.applicationRoots[0]);
    makeFolders(paths.userLibrary());
    homeTrash = dir / "data/Trash";
    launchLog = dir / "launchctl.log";
    launchControl = dir / "launchctl-stub";
    // The stub appends each argument list it receives to launchLog as one line; the log path is
    // quoted so spaces in the sandbox path survive the shell, and the chmod below makes the stub
    // runnable.
    writeFile(launchControl, "#!/bin/sh\necho \"$@\" >> " + RootScript::quote(launchLog) + "\n");
    ::chmod(launchControl.c_str(), 0755);
}

InstalledApp RemovalSandbox::makeApp(const std::string& name, const std::string& bundleID) {
    InstalledApp app;
    app.url = appendingPath(paths.applicationRoots[0], name + ".app");
    app.name = name;
    // An empty bundleID falls back to com.example.<name>, so "Notes" gets com.example.Notes.
    app.bundleID = bundleID.empty() ? "com.example." + name : bundleID;
    writeFile(app.url + "/Contents/Info.plist", "<plist>" + app.bundleID + "</plist>");
    writeFile(app.url + "/Contents/MacOS/" + name, "#!/bin/sh\n");
    ::chmod((app.url + "/Contents/MacOS/" + name).c_str(), 0755);
    return app;
}

Leftover RemovalSandbox::makeLeftover(const std::string& libraryPath, std::int64_t size,
                                      std::optional<std::string> launchLabel, bool isSystemJob) {
    std::string path = appendingPath(paths.userLibrary(), libraryPath);
    // A trailing slash means a folder: "Caches/x/" drops the slash and writes Caches/x/inside, so
    // the folder exists through its single file.
    if (!libraryPath.empty() && libraryPath.back() == '/') {
        path.pop_back();
        writeFile(path + "/inside", "inside " + libraryPath);
    } else if (::access(path.c_str(), F_OK) != 0) {
        writeFile(path, "leftover " + libraryPath);
    }
    Leftover leftover(path, LeftoverCategory::appData, MatchConfidence::exact, {}, std::move(launchLabel), isSystemJob);
    // The size is set as given, not measured on disk, so a test chooses what the Remover sees.
    leftover.size = size;
    return leftover;
}

Remover RemovalSandbox::remover(std::shared_ptr<const PrivilegedRunner> runner, bool realTrash) {
    RemoverEnvironment environment;
    environment.canWrite = [this](const std::string& path) {
        // Lookup uses the cleaned path, so a trailing slash or similar variant still hits a
        // protected entry; otherwise real write permission decides.
        return !protectedPaths.count(cleanPath(path)) && ::access(path.c_str(), W_OK) == 0;
    };
    environment.launchControl = launchControl;
    environment.homeTrash = homeTrash;
    SystemPaths used = paths;
    // Only the copy loses the override, so later calls still get the sandbox Trash.
    if (realTrash) used.trashOverride.reset();
    return Remover(used, std::move(runner), environment);
}

std::map<std::string, std::string> RemovalSandbox::snapshot(const std::vector<std::string>& except) const {
    std::map<std::string, std::string> result;
    // Depth-first walk with an explicit stack; a directory is recorded by mode only, and its
    // contents are pushed to be visited later.
    std::vector<std::string> pending{dir.path()};
    while (!pending.empty()) {
        std::string folder = pending.back();
        pending.pop_back();
        for (const auto& name : entriesBelow(folder)) {
            std::string path = folder + "/" + name;
            bool skipped = false;
            // An except entry skips itself and everything inside it, and a skipped directory is
            // never descended.
            for (const auto& e : except) skipped = skipped || path == e || isInside(path, e);
            if (skipped) continue;
            struct stat st {};
            ::lstat(path.c_str(), &st);
            // Starting with st_mode makes a permission change alone show as a difference; lstat
            // keeps symlinks unfollowed, so they are described by their target.
            std::string entry = std::to_string(st.st_mode) + " ";
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(path);
            } else if (S_ISLNK(st.st_mode)) {
                entry += "-> " + std::filesystem::read_symlink(path).string();
            } else {
                entry += readFile(path);
            }
            result[path] = entry;
        }
    }
    return result;
}

Remover::EventHandler RemovalSandbox::recorder() {
    // The handler captures this, so it must not outlive the fixture.
    return [this](const RemovalEvent& event) {
        switch (event.kind) {
            case RemovalEvent::Kind::appRemoved:
                events.push_back("app " + event.app->url);
                break;
            case RemovalEvent::Kind::itemRemoved:
                events.push_back("item " + event.record->original);
                break;
            case RemovalEvent::Kind::failed:
                events.push_back("failed " + event.failure->url + ": " + event.failure->reason);
                break;
        }
    };
}

std::vector<std::string> originals(const std::vector<RemovalRecord>& records) {
    std::vector<std::string> result;
    for (const auto& record : records) result.push_back(record.original);
    return result;
}

std::vector<std::string> entriesBelow(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* handle = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(handle)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(handle);
    }
    // readdir order is unspecified, so sorting keeps listings deterministic; a folder that cannot
    // be opened yields an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace brightnook::test
