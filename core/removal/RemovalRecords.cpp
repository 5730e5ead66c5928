/*
 * Turns a RemovalRecord into one line of JSON text and back again. `encode` writes each path as a
 * file URL of its encoded raw bytes, and writes the optional parts only when they are set.
 * `decodeRemovalRecord` parses without throwing. It returns nullopt for the whole record when a
 * required key is missing or has the wrong type, when a path is not an absolute file URL, or when
 * an optional part is present but malformed. `freedBytes` adds up the sizes of a report's records.
 */
#include "core/removal/RemovalRecords.h"

#include "core/platform/Trash.h"

#include <nlohmann/json.hpp>

namespace brightnook {
namespace {

constexpr std::string_view fileScheme = "file://";

// A file URL of the raw path bytes, so that a name that is not UTF-8 survives.
std::string fileURL(const std::string& path) { return std::string(fileScheme) + platform::Trash::encodePath(path); }

// All three keys are required here: device and inode must be unsigned, and birth may be any
// integer, including negative.
std::optional<ItemIdentity> identityOf(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("device") || !value["device"].is_number_unsigned() ||
        !value.contains("inode") || !value["inode"].is_number_unsigned() || !value.contains("birth") ||
        !value["birth"].is_number_integer())
        return std::nullopt;
    return ItemIdentity{value["device"].get<std::uint64_t>(), value["inode"].get<std::uint64_t>(),
                        value["birth"].get<std::int64_t>()};
}

std::optional<std::string> pathOf(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.compare(0, fileScheme.size(), fileScheme) != 0) return std::nullopt;
    auto path = platform::Trash::decodePath(text.substr(fileScheme.size()));
    // An empty or relative decoded path, or one whose encoding fails to decode, rejects the value.
    if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
    return path;
}

} // namespace

// A plain sum of the records' sizes, in the order they are stored.
std::int64_t RemovalReport::freedBytes() const {
    std::int64_t total = 0;
    for (const auto& record : records) total += record.size;
    return total;
}

std::string encode(const RemovalRecord& record) {
    // The nlohmann object keeps its keys sorted, and dump writes it compactly on one line.
    nlohmann::json json = {
        {"original", fileURL(record.original)},
        {"trashed", fileURL(record.trashed)},
        {"size", record.size},
    };
    if (record.carrier) json["carrier"] = fileURL(*record.carrier);
    if (record.identity) {
        json["identity"] = {
            {"device", record.identity->device},
            {"inode", record.identity->inode},
            {"birth", record.identity->birth},
            {"origin", platform::Trash::encodePath(record.identity->origin)},
        };
    }
    if (record.carried) {
        auto identity = [](const ItemIdentity& value) {
            return nlohmann::json{{"device", value.device}, {"inode", value.inode}, {"birth", value.birth}};
        };
        json["carried"] = {
            {"folder", platform::Trash::encodePath(record.carried->folder)},
            {"folderIdentity", identity(record.carried->folderIdentity)},
            {"item", identity(record.carried->item)},
        };
    }
    return json.dump();
}

std::optional<RemovalRecord> decodeRemovalRecord(const std::string& text) {
    // With exceptions off, bad text parses to a discarded value, which is not an object and so is
    // rejected here.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    RemovalRecord record;
    auto original = json.contains("original") ? pathOf(json["original"]) : std::nullopt;
    auto trashed = json.contains("trashed") ? pathOf(json["trashed"]) : std::nullopt;
    // Size must be an integer, but any value is accepted, including a negative one.
    if (!original || !trashed || !json.contains("size") || !json["size"].is_number_integer()) return std::nullopt;
    record.original = *original;
    record.trashed = *trashed;
    record.size = json["size"].get<std::int64_t>();
    if (json.contains("carrier")) {
        auto carrier = pathOf(json["carrier"]);
        if (!carrier) return std::nullopt;
        record.carrier = *carrier;
    }
    if (json.contains("identity")) {
        const auto& identity = json["identity"];
        if (!identity.is_object() || !identity.contains("device") || !identity["device"].is_number_unsigned() ||
            !identity.contains("inode") || !identity["inode"].is_number_unsigned() || !identity.contains("origin") ||
            !identity["origin"].is_string())
            return std::nullopt;
        auto origin = platform::Trash::decodePath(identity["origin"].get<std::string>());
        // Unlike the other paths, origin need not be absolute or non-empty, since the Trash may
        // keep none.
        if (!origin) return std::nullopt;
        std::int64_t birth = 0;
        // Birth is optional in this part and defaults to 0, while identityOf requires it in the
        // carried identities.
        if (identity.contains("birth")) {
            if (!identity["birth"].is_number_integer()) return std::nullopt;
            birth = identity["birth"].get<std::int64_t>();
        }
        record.identity = TrashIdentity{identity["device"].get<std::uint64_t>(), identity["inode"].get<std::uint64_t>(),
                                        birth, *origin};
    }
    if (json.contains("carried")) {
        const auto& carried = json["carried"];
        if (!carried.is_object() || !carried.contains("folder") || !carried["folder"].is_string() ||
            !carried.contains("folderIdentity") || !carried.contains("item"))
            return std::nullopt;
        auto folder = platform::Trash::decodePath(carried["folder"].get<std::string>());
        auto folderIdentity = identityOf(carried["folderIdentity"]);
        auto item = identityOf(carried["item"]);
        // The carried folder must decode to an absolute path, and both identities must be
        // complete.
        if (!folder || folder->empty() || (*folder)[0] != '/' || !folderIdentity || !item) return std::nullopt;
        record.carried = CarriedItem{*folder, *folderIdentity, *item};
    }
    return record;
}

} // namespace brightnook
