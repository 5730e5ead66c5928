#include "support/Sandbox.h"

#include "support/MachOFixtures.h"
#include "support/SignatureBuilder.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace brightnook::test {
namespace {

plist_t toNode(const platform::PropertyListValue& value)
{
    using namespace platform;
    if (const auto* text = std::get_if<std::string>(&value.value)) return plist_new_string(text->c_str());
    if (const auto* number = std::get_if<std::int64_t>(&value.value)) return plist_new_uint(static_cast<uint64_t>(*number));
    if (const auto* flag = std::get_if<bool>(&value.value)) return plist_new_bool(*flag ? 1 : 0);
    if (const auto* real = std::get_if<double>(&value.value)) return plist_new_real(*real);
    if (const auto* data = std::get_if<PropertyListData>(&value.value))
        return plist_new_data(data->bytes.data(), data->bytes.size());
    if (const auto* array = std::get_if<PropertyListArray>(&value.value)) {
        plist_t node = plist_new_array();
        for (const PropertyListValue& item : *array) plist_array_append_item(node, toNode(item));
        return node;
    }
    if (const auto* dictionary = std::get_if<PropertyListDictionary>(&value.value)) {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : *dictionary) plist_dict_set_item(node, key.c_str(), toNode(item));
        return node;
    }
    return plist_new_string("");
}

} // namespace

platform::PropertyListValue plistString(std::string text) { return { std::move(text) }; }
platform::PropertyListValue plistInteger(std::int64_t value) { return { value }; }
platform::PropertyListValue plistArray(std::vector<platform::PropertyListValue> items) { return { std::move(items) }; }
platform::PropertyListValue plistStrings(const std::vector<std::string>& items)
{
    platform::PropertyListArray array;
    for (const std::string& item : items) array.push_back(plistString(item));
    return { std::move(array) };
}
platform::PropertyListValue plistDictionary(std::vector<std::pair<std::string, platform::PropertyListValue>> entries)
{
    return { platform::PropertyListDictionary(std::move(entries)) };
}

std::string propertyListBytes(const platform::PropertyListValue& value, PlistFormat format)
{
    plist_t node = toNode(value);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::xml) plist_to_xml(node, &bytes, &length);
    else plist_to_bin(node, &bytes, &length);
    std::string out(bytes ? bytes : "", length);
    std::free(bytes);
    plist_free(node);
    return out;
}

void writePropertyList(const std::string& path, const platform::PropertyListValue& value, PlistFormat format)
{
    writeFile(path, propertyListBytes(value, format));
}

Sandbox::Sandbox() : paths_(SystemPaths::sandbox(dir_.path()))
{
    for (const std::string& folder : paths_.applicationRoots) makeFolders(folder);
    makeFolders(paths_.userLibrary());
    makeFolders(paths_.systemLibrary());
}

std::string Sandbox::applications(std::string_view relative) const
{
    return appendingPath(paths_.applicationRoots.front(), relative);
}
std::string Sandbox::userLibrary(std::string_view relative) const { return appendingPath(paths_.userLibrary(), relative); }
std::string Sandbox::systemLibrary(std::string_view relative) const
{
    return appendingPath(paths_.systemLibrary(), relative);
}

std::string Sandbox::addApp(const AppSpec& spec, std::optional<std::string> folder) const
{
    const std::string bundle = appendingPath(folder.value_or(applications()), spec.name + ".app");
    const std::string contents = appendingPath(bundle, "Contents");
    makeFolders(contents);

    platform::PropertyListDictionary info;
    if (spec.bundleID) info.emplace_back("CFBundleIdentifier", plistString(*spec.bundleID));
    if (spec.executable) info.emplace_back("CFBundleExecutable", plistString(*spec.executable));
    if (spec.bundleName) info.emplace_back("CFBundleName", plistString(*spec.bundleName));
    if (spec.version) info.emplace_back("CFBundleShortVersionString", plistString(*spec.version));
    if (!spec.privilegedHelpers.empty()) {
        platform::PropertyListDictionary helpers;
        for (const std::string& label : spec.privilegedHelpers)
            helpers.emplace_back(label, plistString("identifier \"" + label + "\""));
        info.emplace_back("SMPrivilegedExecutables", platform::PropertyListValue { std::move(helpers) });
    }
    for (const auto& entry : spec.extra) info.push_back(entry);
    writePropertyList(appendingPath(contents, "Info.plist"), { std::move(info) }, spec.format);

    if (spec.executable && !spec.machO.empty() && hasMachOFixture(spec.machO)) {
        const std::string executable = appendingPath(contents, "MacOS/" + *spec.executable);
        makeFolders(appendingPath(contents, "MacOS"));
        if (spec.team || !spec.groups.empty()) {
            const std::optional<std::string> entitlements =
                spec.groups.empty() ? std::nullopt : std::optional(entitlementsWithGroups(spec.groups));
            if (!writeSigned(machOFixture(spec.machO), executable, spec.team, entitlements,
                             spec.bundleID.value_or("com.example.app")))
                throw std::runtime_error("cannot sign " + executable);
        } else {
            std::filesystem::copy_file(machOFixture(spec.machO), executable,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    for (const auto& [where, id] : spec.nested) {
        const std::string nested = appendingPath(contents, where + "/" + id + ".bundle/Contents/Info.plist");
        writePropertyList(nested, plistDictionary({ { "CFBundleIdentifier", plistString(id) } }));
    }
    return bundle;
}

std::string Sandbox::file(const std::string& path, std::size_t size) const
{
    writeFile(path, std::string(size, 'x'));
    return path;
}

std::string Sandbox::folder(const std::string& path) const
{
    makeFolders(path);
    return path;
}

std::string Sandbox::launchJob(const std::string& path,
                               std::vector<std::pair<std::string, platform::PropertyListValue>> entries,
                               PlistFormat format) const
{
    writePropertyList(path, plistDictionary(std::move(entries)), format);
    return path;
}

} // namespace brightnook::test
