/*
 * Reads and writes a release manifest as JSON, and checks whether text is valid UTF-8.
 * decodeManifest looks up each required key through stringAt and integerAt, which return nothing
 * for a missing key or a wrong type, and gives up as soon as one is missing. encodeManifest writes
 * the same keys back. isValidUtf8 walks the bytes one encoded character at a time, with no help
 * from the JSON library.
 */
#include "core/update/UpdateManifest.h"

#include <nlohmann/json.hpp>

namespace brightnook {

namespace {

using Json = nlohmann::json;

// The pointer points into `object`, so it is valid only while that JSON value lives.
// decodeManifest copies each string out before its parsed root goes away.
const std::string* stringAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// A JSON integer that fits a signed 64-bit integer. The parser keeps integers
// above INT64_MAX as unsigned and anything with a fraction or exponent as a
// float; both are refused, as is every other type.
std::optional<std::int64_t> integerAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // An integer held as signed is taken as it is; one held as unsigned falls through to the range
    // check below.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<UpdateManifest> decodeManifest(std::string_view json) {
    // With exceptions off, bad JSON yields a discarded value rather than throwing, and the object
    // test below refuses it.
    const Json root = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt;

    const std::string* version = stringAt(root, "version");
    const std::string* sha256 = stringAt(root, "sha256");
    const std::string* minimumSystem = stringAt(root, "minimumSystem");
    const std::string* signature = stringAt(root, "signature");
    const auto build = integerAt(root, "build");
    const auto size = integerAt(root, "size");
    if (!version || !sha256 || !minimumSystem || !signature || !build || !size) return std::nullopt;

    UpdateManifest manifest{*version, *build, *size, *sha256, *minimumSystem, std::nullopt, *signature};
    // A null "notes" counts as absent. Any other non-string value refuses the whole manifest
    // instead of dropping the notes.
    if (const auto notes = root.find("notes"); notes != root.end() && !notes->is_null()) {
        if (!notes->is_string()) return std::nullopt;
        manifest.notes = notes->get<std::string>();
    }
    return manifest;
}

std::string encodeManifest(const UpdateManifest& manifest) {
    // nlohmann::json keeps an object's keys in a sorted map, so the text lists them in
    // alphabetical order, not in the order they are set here.
    Json object = Json::object();
    object["version"] = manifest.version;
    object["build"] = manifest.build;
    object["size"] = manifest.size;
    object["sha256"] = manifest.sha256;
    object["minimumSystem"] = manifest.minimumSystem;
    if (manifest.notes) object["notes"] = *manifest.notes;
    object["signature"] = manifest.signature;
    // Invalid UTF-8 in a text is replaced rather than thrown about.
    return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool isValidUtf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t lowest = 0;
        // The lead byte fixes the length and the smallest value that length may encode; anything
        // shorter is an overlong form. Bytes 0x80–0xBF used as a lead and 0xF8 and above reach the
        // final else.
        if (lead < 0x80) {
            ++index;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, value = lead & 0x1f, lowest = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, value = lead & 0x0f, lowest = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, value = lead & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        if (index + length > text.size()) return false;
        for (std::size_t next = 1; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[index + next]);
            if ((byte & 0xc0) != 0x80) return false;
            value = (value << 6) | (byte & 0x3f);
        }
        // Example: C3 A9 gives 3<<6 | 0x29 = 0xE9, which is at least 0x80, so it is accepted. C0
        // 80 gives 0, an overlong form; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives
        // 0x110000, which is too large.
        if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
        index += length;
    }
    return true;
}

} // namespace brightnook
