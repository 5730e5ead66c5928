#include "core/slimming/SlimHistory.h"

#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"
#include "core/platform/Trash.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

namespace brightnook {

namespace {

// Seconds between 1970 and 1 January 2001, the reference date of the file.
constexpr double referenceDate = 978307200.0;
constexpr const char* fileName = "slimmed-apps.json";

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> pathField(const nlohmann::json& object, const char* key) {
    const auto text = stringField(object, key);
    return text ? pathOfFileURL(*text) : std::nullopt;
}

std::optional<SlimIdentity> identityField(const nlohmann::json& identity) {
    if (!identity.is_object()) return std::nullopt;
    const auto device = identity.find("device"), inode = identity.find("inode"), birth = identity.find("birth");
    if (device == identity.end() || inode == identity.end() || birth == identity.end() ||
        !device->is_number_unsigned() || !inode->is_number_unsigned() || !birth->is_number_integer())
        return std::nullopt;
    return SlimIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>(), birth->get<std::int64_t>()};
}

std::optional<SlimRecord> decodeRecord(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    SlimRecord record;
    const auto appName = stringField(object, "appName");
    const auto appURL = pathField(object, "appURL");
    const auto backup = pathField(object, "backup");
    const auto saved = object.find("savedBytes");
    const auto date = object.find("date");
    if (!appName || !appURL || !backup || saved == object.end() || date == object.end()) return std::nullopt;
    if (!saved->is_number_integer() || !date->is_number()) return std::nullopt;
    record.appName = *appName;
    record.appURL = *appURL;
    record.backup = *backup;
    record.savedBytes = saved->get<std::int64_t>();
    record.date = date->get<double>() + referenceDate;
    if (object.contains("carrier")) {
        record.carrier = pathField(object, "carrier");
        if (!record.carrier) return std::nullopt;
    }
    if (object.contains("rootOwner")) {
        record.rootOwner = stringField(object, "rootOwner");
        if (!record.rootOwner) return std::nullopt;
    }
    if (const auto identity = object.find("carrierIdentity"); identity != object.end()) {
        record.carrierIdentity = identityField(*identity);
        if (!record.carrierIdentity) return std::nullopt;
    }
    if (const auto pending = object.find("pending"); pending != object.end()) {
        if (!pending->is_object()) return std::nullopt;
        SlimIntent intent;
        const auto step = stringField(*pending, "step");
        const auto workspace = stringField(*pending, "workspace");
        if (!step || !workspace) return std::nullopt;
        if (*step == "preparing")
            intent.step = SlimIntent::Step::preparing;
        else if (*step == "replacing")
            intent.step = SlimIntent::Step::replacing;
        else if (*step == "restoring")
            intent.step = SlimIntent::Step::restoring;
        else
            return std::nullopt;
        intent.workspace = *workspace;
        intent.clone = stringField(*pending, "clone").value_or("");
        intent.staging = stringField(*pending, "staging").value_or("");
        for (const auto& [key, field] : {std::pair{"original", &intent.original}, std::pair{"copy", &intent.copy},
                                         std::pair{"carrier", &intent.carrier}}) {
            const auto it = pending->find(key);
            if (it == pending->end()) continue;
            *field = identityField(*it);
            if (!*field) return std::nullopt;
        }
        record.pending = std::move(intent);
    }
    return record;
}

nlohmann::json identityJSON(const SlimIdentity& identity) {
    return {{"device", identity.device}, {"inode", identity.inode}, {"birth", identity.birth}};
}

const char* stepName(SlimIntent::Step step) {
    switch (step) {
        case SlimIntent::Step::preparing:
            return "preparing";
        case SlimIntent::Step::replacing:
            return "replacing";
        case SlimIntent::Step::restoring:
            return "restoring";
    }
    return "preparing";
}

std::mutex& historyLock() {
    static std::mutex lock;
    return lock;
}

// Writes `bytes` to `path` through a new file beside it moved over it in one step.
bool writeAtomically(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) done += std::size_t(wrote);
    }
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace

std::string fileURL(const std::string& path, bool isFolder) {
    std::string url = "file://" + platform::Trash::encodePath(path);
    if (isFolder && !url.ends_with("/")) url += "/";
    return url;
}

std::optional<std::string> pathOfFileURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return std::nullopt;
    std::string rest = url.substr(scheme.size());
    if (rest.starts_with("localhost/")) rest = rest.substr(9);
    if (!rest.starts_with("/")) return std::nullopt;
    auto path = platform::Trash::decodePath(rest);
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return cleanPath(*path);
}

std::string encodeSlimRecords(const std::vector<SlimRecord>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const SlimRecord& record : records) {
        nlohmann::json object = nlohmann::json::object();
        object["appName"] = record.appName;
        object["appURL"] = fileURL(record.appURL, true);
        object["backup"] = fileURL(record.backup, true);
        if (record.carrier) object["carrier"] = fileURL(*record.carrier, true);
        object["savedBytes"] = record.savedBytes;
        object["date"] = record.date - referenceDate;
        if (record.rootOwner) object["rootOwner"] = *record.rootOwner;
        if (record.carrierIdentity) object["carrierIdentity"] = identityJSON(*record.carrierIdentity);
        if (record.pending) {
            nlohmann::json pending = {{"step", stepName(record.pending->step)},
                                      {"workspace", record.pending->workspace}};
            if (!record.pending->clone.empty()) pending["clone"] = record.pending->clone;
            if (!record.pending->staging.empty()) pending["staging"] = record.pending->staging;
            if (record.pending->original) pending["original"] = identityJSON(*record.pending->original);
            if (record.pending->copy) pending["copy"] = identityJSON(*record.pending->copy);
            if (record.pending->carrier) pending["carrier"] = identityJSON(*record.pending->carrier);
            object["pending"] = std::move(pending);
        }
        list.push_back(std::move(object));
    }
    // A name that is not UTF-8 is written with replacement characters; paths
    // are percent-encoded and stay exact.
    const std::string compact = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A slash only ever stands inside a string here, where "\/" is its escaped form.
    std::string out;
    out.reserve(compact.size() + compact.size() / 8);
    for (const char c : compact) {
        if (c == '/')
            out += "\\/";
        else
            out.push_back(c);
    }
    return out;
}

std::optional<std::vector<SlimRecord>> decodeSlimRecords(const std::string& json) {
    const nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<SlimRecord> records;
    for (const auto& item : list) {
        auto record = decodeRecord(item);
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

std::string SlimHistory::file() const { return appendingPath(paths_.supportDirectory(), fileName); }

std::optional<std::vector<SlimRecord>> SlimHistory::loadAll() const {
    if (!exists(file())) return std::vector<SlimRecord>{};
    const auto bytes = platform::readRegularFile(file(), platform::maximumPropertyListFileSize);
    if (!bytes) return std::nullopt;
    return decodeSlimRecords(*bytes);
}

std::vector<SlimRecord> SlimHistory::load() const {
    const auto bytes = platform::readRegularFile(file(), platform::maximumPropertyListFileSize);
    if (!bytes) return {};
    auto records = decodeSlimRecords(*bytes);
    if (!records) return {};
    std::vector<SlimRecord> kept;
    for (auto& record : *records)
        if (!record.pending && exists(record.backup)) kept.push_back(std::move(record));
    return kept;
}

void SlimHistory::save(const std::vector<SlimRecord>& records) const {
    const std::lock_guard<std::mutex> guard(historyLock());
    std::error_code ignored;
    std::filesystem::create_directories(paths_.supportDirectory(), ignored);
    const std::string path = file();

    // A file that does not decode still names originals in the Trash: keep it
    // aside instead of writing over it.
    std::vector<SlimRecord> pending;
    if (exists(path)) {
        const auto bytes = platform::readRegularFile(path, platform::maximumPropertyListFileSize);
        const auto decoded = bytes ? decodeSlimRecords(*bytes) : std::nullopt;
        if (!decoded) {
            std::string aside = path + ".damaged";
            for (int n = 2; n < 100 && platform::moveWithoutReplacing(path, aside); ++n)
                aside = path + ".damaged." + std::to_string(n);
            if (exists(path)) return; // nowhere to keep it: leave it as it is
        } else {
            for (const SlimRecord& record : *decoded)
                if (record.pending) pending.push_back(record);
        }
    }
    std::vector<SlimRecord> all;
    for (const SlimRecord& record : records)
        if (std::find(all.begin(), all.end(), record) == all.end()) all.push_back(record);
    for (const SlimRecord& record : pending)
        if (std::find(all.begin(), all.end(), record) == all.end()) all.push_back(record);
    writeAtomically(path, encodeSlimRecords(all));
}

bool SlimHistory::update(const std::function<void(std::vector<SlimRecord>&)>& change) const {
    const std::lock_guard<std::mutex> guard(historyLock());
    auto records = loadAll();
    if (!records) return false;
    const auto before = *records;
    change(*records);
    if (*records == before) return true;
    std::error_code ignored;
    std::filesystem::create_directories(paths_.supportDirectory(), ignored);
    return writeAtomically(file(), encodeSlimRecords(*records));
}

} // namespace brightnook
