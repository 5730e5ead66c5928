#include "core/duplicates/ProjectFinder.h"

#include "core/foundation/Patience.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/Unicode.h"

#include <unordered_map>
#include <vector>

#include <dirent.h>

namespace brightnook {

namespace {

struct MediaLibrary {
    const char* prefix; // below the home folder
    const char* owner;
};
constexpr MediaLibrary kMediaLibraries[] = {
    {"/Music/Music/", "Music"},
    {"/Music/iTunes/", "iTunes"},
    {"/Movies/TV/", "TV"},
};

const std::unordered_map<std::string, std::string>& libraryFolders() {
    static const std::unordered_map<std::string, std::string> table{
        {"Ableton Project Info", "Ableton Live"},
        {"User Library", "Ableton Live"},
    };
    return table;
}

const std::unordered_map<std::string, std::string>& projectFiles() {
    static const std::unordered_map<std::string, std::string> table{
        {"als", "Ableton Live"},
        {"bwproject", "Bitwig Studio"},
        {"song", "Studio One"},
        {"cpr", "Cubase"},
        {"npr", "Nuendo"},
        {"ptx", "Pro Tools"},
        {"ptf", "Pro Tools"},
        {"rpp", "REAPER"},
        {"flp", "FL Studio"},
        {"logicx", "Logic Pro"},
        {"band", "GarageBand"},
        {"dawproject", "DAW"},
        {"prproj", "Premiere Pro"},
        {"aep", "After Effects"},
        {"fcpbundle", "Final Cut Pro"},
        {"drp", "DaVinci Resolve"},
        {"blend", "Blender"},
        {"c4d", "Cinema 4D"},
        {"mmpz", "LMMS"},
    };
    return table;
}

std::string withoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder's entry names in the order the file system lists them; empty
// when it cannot be read.
std::vector<std::string> listing(const std::string& folder, Patience& patience) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        patience.beat();
    }
    ::closedir(directory);
    return names;
}

} // namespace

std::string pathExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::string deletingPathExtension(const std::string& name) {
    const auto extension = pathExtension(name);
    if (extension.empty()) return name;
    return name.substr(0, name.size() - extension.size() - 1);
}

std::optional<std::string> ProjectFinder::owner(const std::string& path) {
    const std::string home = withoutTrailingSlash(home_);
    for (const auto& library : kMediaLibraries) {
        const std::string prefix = home + library.prefix;
        if (path.compare(0, prefix.size(), prefix) == 0) return std::string(library.owner);
    }

    const std::size_t homeLength = platform::characterCount(home);
    std::string folder = deletingLastComponent(path);
    for (int step = 0; step < 4; ++step) {
        folder = withoutTrailingSlash(folder);
        if (platform::characterCount(folder) <= homeLength) return std::nullopt;
        const std::string parent = withoutTrailingSlash(deletingLastComponent(folder));
        if (parent == home) return std::nullopt;
        if (auto found = ownerOfFolder(folder)) return found;
        folder = parent;
    }
    return std::nullopt;
}

std::optional<std::string> ProjectFinder::ownerOfFolder(const std::string& folder) {
    if (auto cached = cache_.find(folder); cached != cache_.end()) return cached->second;

    std::optional<std::string> found;
    if (auto library = libraryFolders().find(lastComponent(folder)); library != libraryFolders().end()) {
        found = library->second;
    } else {
        // A listing that fails or is held up counts as empty.
        auto names =
            Patience::run(folder, Patience::limit, [folder](Patience& patience) { return listing(folder, patience); });
        for (const auto& name : names.value_or(std::vector<std::string>{})) {
            if (auto library = libraryFolders().find(name); library != libraryFolders().end()) {
                found = library->second;
                break;
            }
            const std::string extension = pathExtension(name);
            if (extension.empty()) continue;
            if (auto project = projectFiles().find(platform::lowercased(extension)); project != projectFiles().end()) {
                found = project->second;
                break;
            }
        }
    }
    cache_.emplace(folder, found);
    return found;
}

} // namespace brightnook
