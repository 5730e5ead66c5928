// Builds SystemPaths::sandbox trees for the inventory tests and benchmarks:
// application bundles with real XML or binary Info.plists and real Mach-O
// executables, and items across the user's and the system's Library folders.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/platform/PropertyList.h"
#include "support/TestSupport.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::test {

// Small constructors for property-list values.
platform::PropertyListValue plistString(std::string text);
platform::PropertyListValue plistInteger(std::int64_t value);
platform::PropertyListValue plistArray(std::vector<platform::PropertyListValue> items);
platform::PropertyListValue plistStrings(const std::vector<std::string>& items);
platform::PropertyListValue plistDictionary(std::vector<platform::PropertyListEntry> entries);

enum class PlistFormat { xml, binary };
// The bytes of a property list in the given format, written by libplist.
std::string propertyListBytes(const platform::PropertyListValue& value, PlistFormat format);
void writePropertyList(const std::string& path, const platform::PropertyListValue& value,
                       PlistFormat format = PlistFormat::xml);

struct AppSpec {
    std::string name{};                      // bundle name without ".app"
    std::optional<std::string> bundleID{};   // absent: no "CFBundleIdentifier"
    std::optional<std::string> executable{}; // "CFBundleExecutable"
    std::string machO = "universal";         // fixture copied to Contents/MacOS/<executable>; "" for none
    std::optional<std::string> bundleName{};
    std::optional<std::string> version{};                      // "CFBundleShortVersionString"
    std::vector<std::string> privilegedHelpers{};              // keys of "SMPrivilegedExecutables"
    std::vector<std::pair<std::string, std::string>> nested{}; // (folder below Contents, bundle identifier)
    std::optional<std::string> team{};                         // signs the executable with this team
    std::vector<std::string> groups{};                         // ... and these application groups
    PlistFormat format = PlistFormat::xml;
    std::vector<platform::PropertyListEntry> extra{}; // more Info.plist entries
};

class Sandbox final {
public:
    Sandbox();

    const std::string& root() const { return dir_.path(); }
    const SystemPaths& paths() const { return paths_; }

    // root/Applications (the first application folder) + relative.
    std::string applications(std::string_view relative = {}) const;
    // home/Library + relative, and systemRoot/Library + relative.
    std::string userLibrary(std::string_view relative = {}) const;
    std::string systemLibrary(std::string_view relative = {}) const;

    // Makes the bundle <folder>/<name>.app and returns its path. `folder`
    // defaults to the first application folder.
    std::string addApp(const AppSpec& spec, std::optional<std::string> folder = std::nullopt) const;

    // A file (with its parents) holding `size` bytes, and a folder.
    std::string file(const std::string& path, std::size_t size = 1) const;
    std::string folder(const std::string& path) const;

    // A launch job property list.
    std::string launchJob(const std::string& path, std::vector<platform::PropertyListEntry> entries,
                          PlistFormat format = PlistFormat::xml) const;

private:
    TempDir dir_;
    SystemPaths paths_;
};

} // namespace brightnook::test
