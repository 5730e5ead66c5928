// The engine's hold on its own work: work folders made and named in the
// history in one step, removed only when they are the engine's own, the
// Trash made where only the administrator may make it, and names that fit.
#include "core/slimming/Slimmer.h"

#include "core/platform/FileCopies.h"
#include "core/platform/Trash.h"
#include "core/removal/RootScript.h"
#include "core/slimming/RootSlimmingProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>

namespace brightnook {

namespace {

std::optional<SlimIdentity> identityOfFolder(const std::string& path) {
    const auto identity = platform::identityOf(path);
    if (!identity) return std::nullopt;
    return SlimIdentity{identity->device, identity->inode, identity->birth};
}

// `prefix` and the six characters mkdtemp puts in place of "XXXXXX".
bool isTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

} // namespace

bool Slimmer::isWorkName(const std::string& name) {
    if (name.size() != 5 + 36 || !name.starts_with("Work-")) return false;
    for (std::size_t i = 5; i < name.size(); ++i) {
        const std::size_t at = i - 5;
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

std::string fittingName(const std::string& name, const std::string& suffix, const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t most = limit > 0 ? std::size_t(limit) : 255;
    if (name.size() + suffix.size() <= most) return name + suffix;
    static const std::string cut = "…";
    const std::size_t room = most > suffix.size() + cut.size() ? most - suffix.size() - cut.size() : 0;
    return platform::shortenedName(name, room) + cut + suffix;
}

SlimResult<std::string> Slimmer::beginWork(const std::string& appPath,
                                           const std::function<void(std::vector<SlimRecord>&, const std::string&,
                                                                    const std::optional<SlimIdentity>&)>& name) const {
    std::optional<SlimResult<std::string>> made;
    const bool written = history().update([&](std::vector<SlimRecord>& entries) {
        // In the form the history gives back, so that the entry is found again.
        made = makeWorkFolder(appPath);
        if (*made) made = cleanPath(**made);
        if (*made) name(entries, **made, identityOfFolder(**made));
    });
    const SlimError historyFailure =
        SlimError::failure("Cannot write the slimming history", std::error_code(EIO, std::generic_category()));
    if (!made) return historyFailure;
    if (!*made) return made->error();
    if (!written) {
        platform::removeTreeOnOneVolume(**made);
        return historyFailure;
    }
    return **made;
}

bool Slimmer::isOwnWorkFolder(const SlimIntent& intent, const std::string& appPath) const {
    const std::string folder = cleanPath(intent.workspace);
    if (folder.empty() || folder[0] != '/') return false;
    const std::string name = lastComponent(folder), parent = deletingLastComponent(folder);
    const bool madeThere = (parent == cleanPath(paths_.supportDirectory()) && isWorkName(name)) ||
        (!environment_.temporaryFolder.empty() && parent == cleanPath(environment_.temporaryFolder) &&
         isTemporaryName(name, "Brightnook.")) ||
        (!appPath.empty() && parent == deletingLastComponent(cleanPath(appPath)) &&
         isTemporaryName(name, ".Brightnook."));
    if (!madeThere) return false;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // Entries of earlier builds recorded no identity: the name and the place must do.
    if (!intent.workFolder) return true;
    const auto found = platform::identityOf(folder);
    return found && found->sameItem({intent.workFolder->device, intent.workFolder->inode, intent.workFolder->birth});
}

void Slimmer::removeWorkFolder(const SlimIntent& intent, const std::string& appPath) const {
    if (isOwnWorkFolder(intent, appPath)) platform::removeTreeOnOneVolume(cleanPath(intent.workspace));
}

void Slimmer::sweepWorkFolders(const std::vector<SlimRecord>& entries) const {
    // Entries of a kind this build does not know may name any folder: then none goes.
    if (history().holdsUnknownEntries()) return;
    std::set<std::string> named;
    for (const SlimRecord& entry : entries) {
        if (entry.pending) named.insert(cleanPath(entry.pending->workspace));
        if (entry.carrier) named.insert(deletingLastComponent(cleanPath(*entry.carrier)));
        named.insert(deletingLastComponent(deletingLastComponent(cleanPath(entry.backup))));
    }
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(paths_.supportDirectory(), error)) {
        const std::string path = cleanPath(item.path().string());
        struct stat status {};
        if (isWorkName(lastComponent(path)) && !named.count(path) && ::lstat(path.c_str(), &status) == 0 &&
            S_ISDIR(status.st_mode) && !RootSlimming::helperHolds(path))
            platform::removeTreeOnOneVolume(path);
    }
}

ValueOrError<TrashedLocation, RemovalError> Slimmer::toTrash(const std::string& item) const {
    const Remover remover(paths_, privileged_);
    auto trashed = remover.trash(item);
    if (trashed || paths_.trashOverride || !privileged_) return trashed;
    std::error_code error;
    const auto plan = platform::Trash::ofCurrentUser().plan(item, error);
    if (!plan || plan->place.ready) return trashed;
    // The volume's $top/.Trash-$uid is missing and only the administrator may
    // make it: made as removal makes it, the user's own from the start.
    std::string script(RootScript::prelude);
    script += "mktrash " + RootScript::quote(plan->place.folder) + " " + std::to_string(::getuid()) + ":" +
        std::to_string(::getgid());
    if (privileged_->run(script, "Brightnook needs to make a Trash folder on the app's volume.")) return trashed;
    return remover.trash(item);
}

} // namespace brightnook
