#include "core/foundation/RemovalSafety.h"

#include "core/platform/MainBundle.h"
#include "core/platform/Unicode.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

namespace brightnook::RemovalSafety {

namespace {

// Folders of a Library whose direct items belong to single applications.
const std::set<std::string>& libraryFolders() {
    static const std::set<std::string> names{
        "Application Scripts",
        "Application Support",
        "Caches",
        "Containers",
        "Cookies",
        "Group Containers",
        "HTTPStorages",
        "Input Methods",
        "Internet Plug-Ins",
        "LaunchAgents",
        "LaunchDaemons",
        "Logs",
        "PreferencePanes",
        "Preferences",
        "PrivilegedHelperTools",
        "QuickLook",
        "Saved Application State",
        "Screen Savers",
        "Services",
        "Spotlight",
        "WebKit",
    };
    return names;
}

// Deeper folders of a Library whose direct items may be removed one by one.
const std::set<std::string>& deepFolders() {
    static const std::set<std::string> paths{
        "Preferences/ByHost",
        "Logs/DiagnosticReports",
        "Logs/DiagnosticReports/Retired",
        "Application Support/CrashReporter",
        "Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments",
        "Audio/Plug-Ins/Components",
        "Audio/Plug-Ins/VST",
        "Audio/Plug-Ins/VST3",
        "Audio/Plug-Ins/HAL",
    };
    return paths;
}

// Items of an Application Support folder that are never removed (lower case).
constexpr const char* protectedSupportNames[] = {"com.apple.sharedfilelist", "crashreporter", "brightnook"};

// Unicode lower case, composed. Names that are not UTF-8 still get a stable
// answer: the bad bytes become U+FFFD, which no protected name contains.
std::string lowercased(const std::string& text) { return platform::lowercased(text); }

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> resolved(const std::string& path, int* failure) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        if (failure) *failure = errno;
        return std::nullopt;
    }
    std::string result(real);
    std::free(real);
    return result;
}

bool isAppleName(const std::string& part) {
    const std::string lower = lowercased(part);
    return lower.find("com.apple.") != std::string::npos && !lower.starts_with("com.apple.scripteditor.id.") &&
        !lower.starts_with("com.apple.automator.");
}

} // namespace

std::string description(Refusal refusal) {
    switch (refusal) {
        case Refusal::notAbsolute:
            return "The path is not valid.";
        case Refusal::protectedLocation:
            return "This location is protected and Brightnook never touches it.";
        case Refusal::itself:
            return "Brightnook cannot remove itself.";
    }
    return {};
}

bool parentIsReal(const std::string& item, const std::string& base) {
    const std::string parent = deletingLastComponent(item);
    int failure = 0;
    const auto realParent = resolved(parent, &failure);
    // Only a parent that is not there passes unresolved: a folder we may not
    // search could hide a link.
    if (!realParent) return failure == ENOENT || failure == ENOTDIR;

    const std::string folder = cleanPath(base);
    const auto realFolder = resolved(folder, nullptr);
    if (!realFolder) return false;
    return *realParent == *realFolder + parent.substr(std::min(folder.size(), parent.size()));
}

std::optional<Refusal> check(const std::string& path, const SystemPaths& paths, const std::vector<std::string>& apps,
                             bool ownerIsApple) {
    // Form, judged on the path as given, before any standardization.
    if (!path.starts_with("/")) return Refusal::notAbsolute;
    // A zero byte ends the path for every system call: "/Applications/X\0/Foo.app"
    // would be judged as an app and then act on "/Applications/X".
    if (path.find('\0') != std::string::npos) return Refusal::notAbsolute;
    for (const std::string& part : components(path))
        if (part == "..") return Refusal::notAbsolute;

    const std::string clean = cleanPath(path);

    // The program itself.
    const std::string bundle = platform::mainBundle().path;
    if (!bundle.empty() && pathExtension(bundle) == "app") {
        const std::string own = cleanPath(bundle);
        if (clean == own || clean.starts_with(own + "/")) return Refusal::itself;
    }

    // Application folders: the first one holding the item decides.
    for (const std::string& root : paths.applicationRoots) {
        if (!isInside(clean, root)) continue;
        if (!parentIsReal(clean, root)) return Refusal::protectedLocation;
        if (pathExtension(clean) == "app") {
            bool nested = false;
            for (const std::string& part : components(deletingLastComponent(clean)))
                if (part.ends_with(".app")) nested = true;
            if (!nested) return std::nullopt;
        }
        for (const std::string& app : apps)
            if (clean == deletingLastComponent(app)) return std::nullopt;
        return Refusal::protectedLocation;
    }

    // A Library folder.
    std::string library;
    if (isInside(clean, paths.userLibrary()))
        library = cleanPath(paths.userLibrary());
    else if (isInside(clean, paths.systemLibrary()))
        library = cleanPath(paths.systemLibrary());
    else
        return Refusal::protectedLocation;

    const std::vector<std::string> parts = components(clean.substr(library.size() + 1));
    if (parts.empty()) return Refusal::protectedLocation;
    std::string parentPath;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += (i > 0 ? "/" : "") + parts[i];
    const bool inDeepFolder = deepFolders().contains(parentPath);

    const bool allowedShape = (parts.size() == 2 && libraryFolders().contains(parts[0])) ||
        (parts.size() == 3 && parts[0] == "Application Support") || inDeepFolder;
    if (!allowedShape) return Refusal::protectedLocation;

    if (parentPath == "Application Support") {
        const std::string name = lowercased(parts.back());
        for (const char* protectedName : protectedSupportNames)
            if (name == protectedName) return Refusal::protectedLocation;
    }

    if (!parentIsReal(clean, library)) return Refusal::protectedLocation;

    if (ownerIsApple) return std::nullopt;
    if (inDeepFolder) {
        if (isAppleName(parts.back())) return Refusal::protectedLocation;
    } else {
        for (const std::string& part : parts)
            if (isAppleName(part)) return Refusal::protectedLocation;
    }
    return std::nullopt;
}

} // namespace brightnook::RemovalSafety
