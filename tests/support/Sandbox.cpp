/*
 * Builds on-disk fixtures for the inventory tests. Property-list values are turned into libplist
 * nodes by toNode and written as XML or binary. A Sandbox lays out a temporary SystemPaths tree in
 * which addApp writes .app bundles. Each bundle's Info.plist holds only the fields its AppSpec
 * sets, its executable is a Mach-O fixture that is either copied or signed through writeSigned,
 * and each nested bundle gets an Info.plist holding just its identifier. Every builder returns the
 * path it made, so tests can use the result directly.
 */
#include "support/Sandbox.h"

#include "support/MachOFixtures.h"
#include "support/SignatureBuilder.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace brightnook::test {
namespace {

// Converts recursively: each child node is made before it is attached to its array or dictionary,
// and the caller frees the root. Kind::other, and any kind the switch does not return for, becomes
// an empty string node rather than failing.
plist_t toNode(const platform::PropertyListValue& value) {
    using Kind = platform::PropertyListValue::Kind;
    switch (value.kind) {
        case Kind::string:
            // The text is passed as a C string, so anything after an embedded NUL byte is not
            // written; data values below keep every byte.
            return plist_new_string(value.bytes.c_str());
        case Kind::integer:
            return plist_new_uint(static_cast<uint64_t>(value.integer));
        case Kind::boolean:
            return plist_new_bool(value.boolean ? 1 : 0);
        case Kind::real:
            return plist_new_real(value.real);
        case Kind::data:
            return plist_new_data(value.bytes.data(), value.bytes.size());
        case Kind::array: {
            plist_t node = plist_new_array();
            for (const platform::PropertyListValue& item : value.items) plist_array_append_item(node, toNode(item));
            return node;
        }
        case Kind::dictionary: {
            plist_t node = plist_new_dict();
            for (const platform::PropertyListEntry& entry : value.entries)
                plist_dict_set_item(node, entry.key.c_str(), toNode(entry.value));
            return node;
        }
        case Kind::other:
            break;
    }
    return plist_new_string("");
}

} // namespace

platform::PropertyListValue plistString(std::string text) {
    return platform::PropertyListValue::makeString(std::move(text));
}
platform::PropertyListValue plistInteger(std::int64_t value) { return platform::PropertyListValue::makeInteger(value); }
platform::PropertyListValue plistArray(std::vector<platform::PropertyListValue> items) {
    return platform::PropertyListValue::makeArray(std::move(items));
}
platform::PropertyListValue plistStrings(const std::vector<std::string>& items) {
    std::vector<platform::PropertyListValue> array;
    for (const std::string& item : items) array.push_back(plistString(item));
    return plistArray(std::move(array));
}
platform::PropertyListValue plistDictionary(std::vector<platform::PropertyListEntry> entries) {
    return platform::PropertyListValue::makeDictionary(std::move(entries));
}

// libplist allocates the output buffer. It is copied with its reported length, because binary
// output holds NUL bytes and a terminator cannot bound it. The buffer is then released with free
// and the node tree with plist_free.
std::string propertyListBytes(const platform::PropertyListValue& value, PlistFormat format) {
    plist_t node = toNode(value);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::xml)
        plist_to_xml(node, &bytes, &length);
    else
        plist_to_bin(node, &bytes, &length);
    std::string out(bytes ? bytes : "", length);
    std::free(bytes);
    plist_free(node);
    return out;
}

void writePropertyList(const std::string& path, const platform::PropertyListValue& value, PlistFormat format) {
    writeFile(path, propertyListBytes(value, format));
}

// paths_ is built from dir_.path(), which works only because dir_ is declared before paths_ and so
// is constructed first. Every application root and both Library folders are made up front, so
// tests that look at empty locations find them existing.
Sandbox::Sandbox() : paths_(SystemPaths::sandbox(dir_.path())) {
    for (const std::string& folder : paths_.applicationRoots) makeFolders(folder);
    makeFolders(paths_.userLibrary());
    makeFolders(paths_.systemLibrary());
}

// Uses the first application root, so the SystemPaths::sandbox result must list at least one.
std::string Sandbox::applications(std::string_view relative) const {
    return appendingPath(paths_.applicationRoots.front(), relative);
}
std::string Sandbox::userLibrary(std::string_view relative) const {
    return appendingPath(paths_.userLibrary(), relative);
}
std::string Sandbox::systemLibrary(std::string_view relative) const {
    return appendingPath(paths_.systemLibrary(), relative);
}

// Example: name "Notes" with no folder gives <first application root>/Notes.app. Its Contents
// folder is made before anything is written into it.
std::string Sandbox::addApp(const AppSpec& spec, std::optional<std::string> folder) const {
    const std::string bundle = appendingPath(folder.value_or(applications()), spec.name + ".app");
    const std::string contents = appendingPath(bundle, "Contents");
    makeFolders(contents);

    std::vector<platform::PropertyListEntry> info;
    if (spec.bundleID) info.push_back({"CFBundleIdentifier", plistString(*spec.bundleID)});
    if (spec.executable) info.push_back({"CFBundleExecutable", plistString(*spec.executable)});
    if (spec.bundleName) info.push_back({"CFBundleName", plistString(*spec.bundleName)});
    if (spec.version) info.push_back({"CFBundleShortVersionString", plistString(*spec.version)});
    // Each helper label becomes a key whose value is the requirement string identifier "<label>";
    // for example, com.example.helper maps to identifier "com.example.helper".
    if (!spec.privilegedHelpers.empty()) {
        std::vector<platform::PropertyListEntry> helpers;
        for (const std::string& label : spec.privilegedHelpers)
            helpers.push_back({label, plistString("identifier \"" + label + "\"")});
        info.push_back({"SMPrivilegedExecutables", plistDictionary(std::move(helpers))});
    }
    // Extra entries follow the generated ones, in the order given.
    for (const auto& entry : spec.extra) info.push_back(entry);
    writePropertyList(appendingPath(contents, "Info.plist"), plistDictionary(std::move(info)), spec.format);

    // No executable is written unless a name is set, machO is non-empty and that fixture exists,
    // so an unknown fixture name yields a bundle without one.
    if (spec.executable && !spec.machO.empty() && hasMachOFixture(spec.machO)) {
        const std::string executable = appendingPath(contents, "MacOS/" + *spec.executable);
        makeFolders(appendingPath(contents, "MacOS"));
        // A team or any application group makes the copy signed; entitlements are embedded only
        // when there are groups. A signing failure throws, so the test stops instead of inspecting
        // an unsigned file.
        if (spec.team || !spec.groups.empty()) {
            const std::optional<std::string> entitlements =
                spec.groups.empty() ? std::nullopt : std::optional(entitlementsWithGroups(spec.groups));
            if (!writeSigned(machOFixture(spec.machO), executable, spec.team, entitlements,
                             spec.bundleID.value_or("com.example.app")))
                throw std::runtime_error("cannot sign " + executable);
        } else {
            // The unsigned path is a plain copy that overwrites an executable left by an earlier
            // addApp of the same name.
            std::filesystem::copy_file(machOFixture(spec.machO), executable,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    // Example: ("Library/LoginItems", "com.example.helper") writes
    // Contents/Library/LoginItems/com.example.helper.bundle/Contents/Info.plist holding only
    // CFBundleIdentifier, always as XML.
    for (const auto& [where, id] : spec.nested) {
        const std::string nested = appendingPath(contents, where + "/" + id + ".bundle/Contents/Info.plist");
        writePropertyList(nested, plistDictionary({{"CFBundleIdentifier", plistString(id)}}));
    }
    return bundle;
}

// The content is `size` copies of 'x', so size 0 gives an empty file.
std::string Sandbox::file(const std::string& path, std::size_t size) const {
    writeFile(path, std::string(size, 'x'));
    return path;
}

std::string Sandbox::folder(const std::string& path) const {
    makeFolders(path);
    return path;
}

// The entries are written as one dictionary at path, in the order given.
std::string Sandbox::launchJob(const std::string& path, std::vector<platform::PropertyListEntry> entries,
                               PlistFormat format) const {
    writePropertyList(path, plistDictionary(std::move(entries)), format);
    return path;
}

} // namespace brightnook::test
