// One application bundle found on disk and what its Info.plist, signature and
// main executable say about it. Built once by the scanner, never changed.
#pragma once

#include "core/foundation/MachO.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

struct InstalledApp {
    std::string url;                            // the bundle path exactly as the folder listing produced it
    std::string name;                           // the bundle's file name without its extension
    std::string bundleID;                       // "CFBundleIdentifier", never empty
    std::optional<std::string> bundleName;      // "CFBundleName"
    std::optional<std::string> executableName;  // "CFBundleExecutable", as read
    std::optional<std::string> version;         // "CFBundleShortVersionString", else "CFBundleVersion"
    std::optional<std::string> category;        // "LSApplicationCategoryType"
    std::optional<std::string> teamID;          // team identifier of the code signature
    std::vector<std::string> helperIDs;         // identifiers of nested code, ascending, without bundleID
    std::vector<std::string> appGroups;         // application-group entitlement values, in entitlement order
    std::vector<std::string> privilegedHelpers; // keys of "SMPrivilegedExecutables"
    bool isAppStore = false;                    // Contents/_MASReceipt exists
    std::optional<std::int64_t> lastUsed;       // seconds since 1970; never known on this system
    std::set<CPUFamily> architectures;          // families of the main executable
    bool isSignedByApple = false;               // an Apple identifier with a signature anchored at Apple

    bool operator==(const InstalledApp&) const = default;

    // The identity used by lists and by the maps from an app to its leftovers.
    const std::string& id() const { return url; }

    // AppleNames::isApple of bundleID, without any signature check.
    bool claimsToBeApple() const;
    // claimsToBeApple() and isSignedByApple.
    bool isApple() const;
    // architectures holds both arm and intel.
    bool isUniversal() const;
    // architectures is exactly { intel }.
    bool isIntelOnly() const;
    // url + "/Contents/MacOS/" + executableName. Absent when there is no
    // executable name, or when the name could lead outside the bundle
    // (empty, ".", "..", or holding "/" or a NUL byte).
    std::optional<std::string> executableURL() const;

    // Whether an executable name read from a bundle can name a file in its
    // Contents/MacOS folder and nothing else.
    static bool isUsableExecutableName(const std::string& name);
};

} // namespace brightnook
