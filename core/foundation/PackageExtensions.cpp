/*
 * Holds the fixed table of package extensions and tests text against it with ASCII-only case
 * folding. lowercasedExtension takes a name's extension through pathExtension and lowers it, using
 * full Unicode lowering only when a byte is outside ASCII.
 */
#include "core/foundation/PackageExtensions.h"

#include "core/foundation/SystemPaths.h"

#include <algorithm>

#include "core/platform/Unicode.h"

namespace brightnook {

namespace {

constexpr std::array<std::string_view, 44> kExtensions = {
    "app",         "appex",      "bundle",        "framework",    "plugin",       "kext",          "xpc",
    "prefpane",    "saver",      "qlgenerator",   "mdimporter",   "component",    "vst",           "vst3",
    "aaxplugin",   "clap",       "photoslibrary", "musiclibrary", "tvlibrary",    "imovielibrary", "fcpbundle",
    "logicx",      "band",       "rtfd",          "pages",        "numbers",      "key",           "xcodeproj",
    "xcworkspace", "playground", "dsym",          "mlmodelc",     "sparsebundle", "pkg",           "mpkg",
    "workflow",    "scptd",      "docarchive",    "lrdata",       "lrlibrary",    "dvdmedia",      "app-bundle",
    "wdgt",        "iconset",
};

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

const std::array<std::string_view, 44>& packageExtensions() { return kExtensions; }

bool isPackageExtension(std::string_view ext) {
    // The longest extension is "imovielibrary" (13) / "photoslibrary" (13).
    if (ext.empty() || ext.size() > 16) return false;
    // The size check above caps the text at 16 bytes, so this buffer always holds it. Longer text
    // could not match any entry anyway. For example, "APP" becomes "app" here and is found.
    char lowered[16];
    for (std::size_t i = 0; i < ext.size(); ++i) lowered[i] = asciiLower(ext[i]);
    const std::string_view key(lowered, ext.size());
    return std::find(kExtensions.begin(), kExtensions.end(), key) != kExtensions.end();
}

// The result suits isPackageExtension only after this lowering, since the full Unicode mapping can
// turn non-ASCII letters into ASCII ones.
std::string lowercasedExtension(std::string_view name) {
    std::string ext(pathExtension(name));
    // Full Unicode lower case only where it can matter: the Kelvin sign, for
    // one, lowers to an ASCII "k", so "Driver.\u212Aext" is a kext.
    if (std::any_of(ext.begin(), ext.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return platform::lowercased(ext);
    // Pure ASCII text lowers byte by byte, with the same result as the Unicode mapping and without
    // calling it.
    for (char& c : ext) c = asciiLower(c);
    return ext;
}

} // namespace brightnook
