// Planning: which files of a bundle carry Intel code that can go without
// breaking a seal, and whether the application may be slimmed at all.
#include "core/slimming/Slimmer.h"

#include "core/foundation/MachO.h"
#include "core/inventory/AppleNames.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"

#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace brightnook {

namespace {

const std::set<std::string>& skippedExtensions() {
    static const std::set<std::string> extensions = {
        "aif",         "aiff",    "car",   "caf", "css",  "flac", "gif", "h",   "heic", "html", "icns",  "jpeg", "jpg",
        "js",          "json",    "lproj", "m4a", "md",   "mp3",  "nib", "ogg", "pak",  "pdf",  "plist", "png",  "rtf",
        "storyboardc", "strings", "svg",   "tif", "tiff", "ttf",  "txt", "wav", "webp", "xib",  "xml",   "zip",
    };
    return extensions;
}

constexpr std::array<const char*, 24> pluginHostNames = {
    "ableton",   "audacity",        "audiogridder",  "bitwig",    "cakewalk", "cubase", "digital performer",
    "fl studio", "garageband",      "gig performer", "kontakt",   "komplete", "logic",  "luna",
    "mainstage", "maschine",        "nuendo",        "pro tools", "reaper",   "reason", "studio one",
    "tracktion", "vienna ensemble", "waveform",
};

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The lower-cased extension of the path's last component ("" when none).
std::string extensionOf(const std::string& path) {
    const std::string name = lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return lowerASCII(name.substr(dot + 1));
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether the bundle's signatures seal a file by hash: each folder's seal list
// (its _CodeSignature/CodeResources) is read at most once.
class SealIndex final {
public:
    explicit SealIndex(std::string bundlePath) : bundlePath_(std::move(bundlePath)) {}

    const std::optional<std::set<std::string>>& seals(const std::string& folder) {
        const auto found = sealsByFolder_.find(folder);
        if (found != sealsByFolder_.end()) return found->second;
        return sealsByFolder_[folder] = readSeals(folder);
    }

    bool isSealedByHash(const std::string& file) {
        std::string candidate = deletingLastComponent(file);
        while (candidate.size() >= bundlePath_.size()) {
            const auto& list = seals(candidate);
            if (list && file.size() > candidate.size() + 1 && list->count(file.substr(candidate.size() + 1)))
                return true;
            if (candidate == "/") break;
            candidate = deletingLastComponent(candidate);
        }
        return false;
    }

private:
    static std::optional<std::set<std::string>> readSeals(const std::string& folder) {
        const auto seal = platform::readPropertyList(appendingPath(folder, "_CodeSignature/CodeResources"));
        if (!seal || !seal->dictionary()) return std::nullopt;
        const auto* files = seal->find("files2");
        if (!files) files = seal->find("files");
        if (!files || !files->dictionary()) return std::nullopt;
        std::set<std::string> sealed;
        for (const auto& entry : *files->dictionary())
            if (!entry.value.dictionary() || !entry.value.find("requirement")) sealed.insert(entry.key);
        return sealed;
    }

    std::string bundlePath_;
    std::map<std::string, std::optional<std::set<std::string>>> sealsByFolder_;
};

} // namespace

std::set<std::string> Slimmer::appsOpenedWithRosetta() const {
    const auto list = platform::readPropertyList(
        appendingPath(paths_.userLibrary(), "Preferences/com.apple.LaunchServices/com.apple.LaunchServices.plist"));
    if (!list || !list->dictionary()) return {};
    const auto* architectures = list->find("Architectures for arm64");
    if (!architectures || !architectures->dictionary()) return {};
    std::set<std::string> result;
    for (const auto& entry : *architectures->dictionary()) {
        const auto* values = entry.value.array();
        if (!values) return {}; // the entry must map strings to arrays
        for (const auto& value : *values)
            if (value.string() && *value.string() == "x86_64") {
                result.insert(entry.key);
                break;
            }
    }
    return result;
}

bool Slimmer::looksLikePluginHost(const InstalledApp& app) {
    if (app.category && *app.category == "public.app-category.music") return true;
    const std::string name = lowerASCII(app.name);
    for (const char* host : pluginHostNames)
        if (name.find(host) != std::string::npos) return true;
    return false;
}

std::optional<SlimBlocker> Slimmer::administratorBlocker(const std::string& appPath) const {
    // The user's own road needs no one else.
    if (canSwap(appPath)) return std::nullopt;
    const std::string app = cleanPath(appPath);
    struct stat status {};
    if (::lstat(app.c_str(), &status) != 0) return std::nullopt;
    // Another user's app is that user's to slim: replaced by the
    // administrator, its original would land in this user's Trash.
    const uid_t user = environment_.user.value_or(::getuid());
    if (status.st_uid != 0 && status.st_uid != user) return SlimBlocker::otherUsersApp;
    // Whoever may change the folder may swap what lies in it while the
    // administrator works there.
    if (userCanWrite(deletingLastComponent(app))) return SlimBlocker::changeableFolder;
    return std::nullopt;
}

SlimPlan Slimmer::plan(const InstalledApp& app, const std::set<std::string>& rosettaApps,
                       const std::function<void()>& beat) const {
    SlimPlan plan;
    plan.app = app;
    plan.hostsPlugins = looksLikePluginHost(app);
    if (AppleNames::isApple(app.bundleID)) {
        plan.blocker = SlimBlocker::apple;
        return plan;
    }
    if (app.isAppStore) {
        plan.blocker = SlimBlocker::appStore;
        return plan;
    }
    if (rosettaApps.count(app.bundleID)) {
        plan.blocker = SlimBlocker::rosettaInUse;
        return plan;
    }

    const std::string bundlePath = withoutTrailingSlash(app.url);
    // An immutable or append-only entry, the top folder included, is held so
    // by the administrator: a copy would be a plain one, and the original in
    // the Trash could never be removed by its owner. The top folder's flag
    // also keeps anyone from swapping it, whose road is judged next.
    if (platform::hasImmutableOrAppendFlag(bundlePath)) {
        plan.blocker = SlimBlocker::setuid;
        return plan;
    }
    if (const auto refused = administratorBlocker(bundlePath)) {
        plan.blocker = refused;
        return plan;
    }
    SealIndex seals(bundlePath);
    bool setuidFound = false;
    bool intelHelperFound = false;

    std::string root = bundlePath;
    char* const roots[] = {root.data(), nullptr};
    if (FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr)) {
        while (FTSENT* entry = ::fts_read(walk)) {
            if ((entry->fts_info == FTS_D || entry->fts_info == FTS_F) &&
                platform::hasImmutableOrAppendFlag(std::string(entry->fts_path, entry->fts_pathlen)))
                setuidFound = true;
            if (entry->fts_info != FTS_F || !entry->fts_statp) continue;
            if (beat) beat();
            const struct stat& status = *entry->fts_statp;
            const std::string path(entry->fts_path, entry->fts_pathlen);
            // Set-ID bits and file capabilities alike give privileges a copy would lose.
            if ((status.st_mode & (S_ISUID | S_ISGID)) || platform::hasFileCapabilities(path)) setuidFound = true;
            if (status.st_size < 4096) continue;
            if (skippedExtensions().count(extensionOf(path))) continue;

            std::optional<MachO::FatFile> fat;
            {
                const platform::OpenFile file(path);
                if (file.fd() >= 0) fat = MachO::fatFile(file.fd());
            }
            if (!fat) {
                if (MachO::isIntelProgramUsingBundledLibraries(path)) intelHelperFound = true;
                continue;
            }
            if (fat->armSlices().empty() || fat->intelBytes() == 0) continue;
            if (seals.isSealedByHash(path)) {
                ++plan.sealedFiles;
                continue;
            }
            if (path.size() <= bundlePath.size() + 1) continue;
            const double allocated = double(status.st_blocks) * 512.0;
            const double share = std::min(1.0, allocated / double(std::max<off_t>(status.st_size, 1)));
            SlimFile file;
            file.relativePath = path.substr(bundlePath.size() + 1);
            file.intelBytes = static_cast<std::int64_t>(double(fat->intelBytes()) * share);
            file.isCompressed = platform::isCompressedFile(path);
            plan.files.push_back(std::move(file));
        }
        ::fts_close(walk);
    }

    if (setuidFound || intelHelperFound) {
        plan.blocker = setuidFound ? SlimBlocker::setuid : SlimBlocker::intelHelpers;
        plan.files.clear();
        plan.sealedFiles = 0;
        return plan;
    }
    if (plan.estimatedSavings() < minimumSavings) plan.blocker = SlimBlocker::nothingToRemove;
    return plan;
}

} // namespace brightnook
