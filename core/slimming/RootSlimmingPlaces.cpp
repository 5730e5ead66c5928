/*
 * Opens the places a step works in: the app's folder and the asking user's folders, each by a path
 * without links and checked against its planned identity. Each opener resets the descriptor it is
 * given and returns a reason on failure, nothing on success. makeStaging makes the helper's own
 * folder inside the app's folder, checks nothing was swapped in, and clearStaging removes it again
 * with only the helper's own item.
 */
#include "core/slimming/RootSlimmingPlaces.h"

#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/TreeRemoval.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/RootSlimmingTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brightnook::RootSlimming::detail {

std::optional<std::string> openFolder(const std::string& path, const SlimIdentity& identity, const std::string& name,
                                      platform::Descriptor& folder) {
    // The descriptor is reset even on failure, so whatever it held before is closed; the message
    // uses errno from that open.
    folder.reset(platform::openFolderWithoutLinks(path));
    if (!folder) return path + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    // A folder replaced since planning has another identity and is refused.
    if (!same(platform::identityIn(folder.get(), "."), identity))
        return "The folder that holds " + name + " is no longer the one that was planned.";
    return std::nullopt;
}

std::optional<std::string> openUsersPlace(const std::string& path, const SlimIdentity& identity, const Asker& asker,
                                          platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(path));
    if (!folder) return path + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), identity))
        return path + " is no longer the folder that was planned.";
    // Checked only after the identity matched: it must also be the asker's own folder.
    if (!asker.owns(folder.get())) return path + " is not a folder of the user who asked.";
    return std::nullopt;
}

std::optional<std::string> onTheAppsVolume(int folder, int place, const std::string& path) {
    if (platform::onOneMount(folder, place)) return std::nullopt;
    return path + " is not on the volume of the app, so nothing moves there.";
}

std::optional<std::string> openCarrier(const Places& places, const Installed& entry, const Asker& asker,
                                       platform::Descriptor& folder) {
    if (auto error = openUsersPlace(places.carrier, places.carrierIdentity, asker, folder)) return error;
    // Two checks: the identity planned for the place, and the folder the record says the original
    // went to.
    if (!same(platform::identityIn(folder.get(), "."), entry.carrier))
        return places.carrier + " is not the folder the original of " + entry.name + " was put in.";
    return std::nullopt;
}

bool isStagingName(const std::string& name) {
    const std::string prefix = stagingPrefix;
    // The prefix followed by 1 to 64 hex digits or dashes: prefix plus "3f-A0" passes, the prefix
    // alone or plus "g" does not.
    if (!name.starts_with(prefix) || name.size() > prefix.size() + 64 || name.size() == prefix.size()) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

std::optional<std::string> makeStaging(const Request& request, int folder, platform::Descriptor& stage) {
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    // mkdirat fails on an existing name, so a folder already there is never adopted.
    if (::mkdirat(folder, request.staging.c_str(), 0700) != 0)
        return "Cannot make a folder beside " + request.name + ": " + std::strerror(errno) + ".";
    // O_NOFOLLOW makes a link put in its place between making and opening fail to open.
    stage.reset(::openat(folder, request.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {
    }, above{};
    // It must be owned by the helper's effective user, have mode exactly 0700, lie on the app
    // folder's device and be empty; anything else means another process got in first.
    if (!stage || ::fstat(stage.get(), &status) != 0 || ::fstat(folder, &above) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0700 || status.st_dev != above.st_dev || !isEmptyFolder(stage.get()))
        return "The folder made beside " + request.name + " was taken over.";
    return std::nullopt;
}

void clearStaging(int folder, const std::string& staging, int stage, const std::string& name,
                  const std::optional<SlimIdentity>& made, bool onlyOwn) {
    // The item goes only when onlyOwn holds or its identity matches `made`; an item left behind
    // keeps the folder non-empty, so removing the folder then fails, and that failure is ignored.
    if (const auto slot = platform::identityIn(stage, name))
        if (onlyOwn || (made && same(slot, *made))) platform::removeTree(platform::pathThrough(stage) + "/" + name);
    ::unlinkat(stage, markerName, 0);
    ::unlinkat(folder, staging.c_str(), AT_REMOVEDIR);
}

// The staging name joined to the request's folder.
std::string heldIn(const Request& request) { return appendingPath(request.folder, request.staging); }

} // namespace brightnook::RootSlimming::detail
