// The places a step works in: the app's folder and the asking user's
// folders, each reached without links and with the identity planned, and the
// helper's own folder beside the app.
#pragma once

#include "core/platform/Descriptor.h"
#include "core/slimming/RootSlimming.h"
#include "core/slimming/RootSlimmingAsker.h"
#include "core/slimming/RootSlimmingRecord.h"

#include <optional>
#include <string>

namespace brightnook::RootSlimming::detail {

// The note the helper of earlier builds left in its folder; only ever removed.
inline constexpr const char* markerName = "made";

// A folder reached without links, with the identity planned.
std::optional<std::string> openFolder(const std::string& path, const SlimIdentity& identity, const std::string& name,
                                      platform::Descriptor& folder);

// A folder of the asking user, reached without links, with the identity planned.
std::optional<std::string> openUsersPlace(const std::string& path, const SlimIdentity& identity, const Asker& asker,
                                          platform::Descriptor& folder);

// Why the folder open on `place` (at `path`) is no place for an item of the
// app's folder open on `folder`: it lies on another volume, or on another
// mount of it, where items do not move by rename. Nothing when it is one.
std::optional<std::string> onTheAppsVolume(int folder, int place, const std::string& path);

// Where the original and the slimmed copy go at the end of a step: from a
// request, or from the record.
struct Places {
    std::string carrier;
    SlimIdentity carrierIdentity;
    std::string copyPlace;
    std::optional<SlimIdentity> copyPlaceIdentity;
};

// The carrier the record names: the asking user's folder the original went to.
std::optional<std::string> openCarrier(const Places& places, const Installed& entry, const Asker& asker,
                                       platform::Descriptor& folder);

// Whether `name` is one the helper gives its own folders.
bool isStagingName(const std::string& name);

// Makes the helper's own folder in the app's folder: new, the caller's alone.
std::optional<std::string> makeStaging(const Request& request, int folder, platform::Descriptor& stage);

// Takes away the helper's folder with what it holds of the helper's own: the
// item named `name` when its identity is `made`, or whatever it is when
// `onlyOwn` says nothing but what the helper made came into the folder. An
// item of anybody else stays, and so does the folder then.
void clearStaging(int folder, const std::string& staging, int stage, const std::string& name,
                  const std::optional<SlimIdentity>& made, bool onlyOwn);

// The path of the helper's folder a request names.
std::string heldIn(const Request& request);

} // namespace brightnook::RootSlimming::detail
