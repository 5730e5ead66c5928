#include "core/slimming/SlimHistory.h"

#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"
#include "core/platform/Trash.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace brightnook {

namespace {

// Seconds between 1970 and 1 January 2001, the reference date of the file.
constexpr double referenceDate = 978307200.0;
constexpr const char* fileName = "slimmed-apps.json";
// Held while the file is read and written back, by any process.
constexpr const char* lockName = "slimmed-apps.lock";
// The claims of the processes that have steps under way: "Claim-<n>.lock".
constexpr std::string_view claimPrefix = "Claim-";
constexpr std::string_view claimSuffix = ".lock";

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

// A path of a step under way: a file URL, or the plain path earlier builds wrote.
std::optional<std::string> stepPathField(const nlohmann::json& object, const char* key) {
    const auto text = stringField(object, key);
    if (!text) return std::nullopt;
    if (text->starts_with("/")) return *text;
    return pathOfFileURL(*text);
}

bool isUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t value = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Steps this build knows how to settle.
std::optional<SlimIntent::Step> stepNamed(const std::string& name) {
    if (name == "preparing") return SlimIntent::Step::preparing;
    if (name == "replacing") return SlimIntent::Step::replacing;
    if (name == "restoring") return SlimIntent::Step::restoring;
    return std::nullopt;
}

// An entry a newer build wrote that this one cannot read: it says it is of
// another kind, or it is a step under way that this build does not know.
bool isOfUnknownKind(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    if (object.contains("kind")) return true;
    const auto pending = object.find("pending");
    if (pending == object.end() || !pending->is_object()) return false;
    const auto step = stringField(*pending, "step");
    return step && !stepNamed(*step);
}

// A claim is a plain file name of our own making.
bool isClaimName(std::string_view name) {
    return name.starts_with(claimPrefix) && name.ends_with(claimSuffix) && name.find('/') == std::string_view::npos &&
        name.size() > claimPrefix.size() + claimSuffix.size();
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
    auto appName = stringField(object, "appName");
    // A name that is not UTF-8 also stands in its exact bytes.
    if (const auto bytes = stringField(object, "appNameBytes"); bytes && appName) {
        const auto exact = platform::Trash::decodePath(*bytes);
        if (!exact) return std::nullopt;
        appName = *exact;
    }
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
        const auto workspace = stepPathField(*pending, "workspace");
        if (!step || !workspace || !stepNamed(*step)) return std::nullopt;
        intent.step = *stepNamed(*step);
        intent.workspace = *workspace;
        if (pending->contains("clone")) {
            const auto clone = stepPathField(*pending, "clone");
            if (!clone) return std::nullopt;
            intent.clone = *clone;
        }
        if (pending->contains("staging")) {
            const auto staging = stepPathField(*pending, "staging");
            if (!staging) return std::nullopt;
            intent.staging = *staging;
        }
        if (pending->contains("owner")) {
            const auto owner = stringField(*pending, "owner");
            if (!owner || !isClaimName(*owner)) return std::nullopt;
            intent.owner = *owner;
        }
        for (const auto& [key, field] :
             {std::pair{"original", &intent.original}, std::pair{"copy", &intent.copy},
              std::pair{"carrier", &intent.carrier}, std::pair{"workFolder", &intent.workFolder}}) {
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

// The entries of a file: those this build reads, and those of kinds it does
// not know, as they stand.
struct Entries {
    std::vector<SlimRecord> known;
    std::vector<nlohmann::json> unknown;
};

std::optional<Entries> decodeEntries(const std::string& json) {
    const nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    Entries entries;
    for (const auto& item : list) {
        if (isOfUnknownKind(item)) {
            entries.unknown.push_back(item);
            continue;
        }
        auto record = decodeRecord(item);
        if (!record) return std::nullopt;
        entries.known.push_back(std::move(*record));
    }
    return entries;
}

nlohmann::json recordJSON(const SlimRecord& record);
std::string compactJSON(const nlohmann::json& list);

std::string encodeEntries(const std::vector<SlimRecord>& records, const std::vector<nlohmann::json>& unknown) {
    nlohmann::json list = nlohmann::json::array();
    for (const SlimRecord& record : records) list.push_back(recordJSON(record));
    for (const nlohmann::json& entry : unknown) list.push_back(entry);
    return compactJSON(list);
}

// What the file at `path` holds: nothing there reads as no entries; nullopt
// when it is there but cannot be read or does not decode.
std::optional<Entries> readEntries(const std::string& path) {
    if (!exists(path)) return Entries{};
    const auto bytes = platform::readRegularFile(path, platform::maximumPropertyListFileSize);
    if (!bytes) return std::nullopt;
    return decodeEntries(*bytes);
}

// The damaged files set aside and not yet told, by history file.
std::map<std::string, std::string>& setAsideFiles() {
    static std::map<std::string, std::string> files;
    return files;
}

// Moves a damaged file out of the way under a name of its own; false when
// there is none (the file then stays as it is). Under the history lock.
bool setAside(const std::string& path) {
    std::string aside = path + ".damaged";
    for (int n = 2; n < 100 && platform::moveWithoutReplacing(path, aside); ++n)
        aside = path + ".damaged." + std::to_string(n);
    if (exists(path)) return false;
    setAsideFiles()[path] = aside;
    return true;
}

// Holds a lock file of the support folder locked (flock) while it lives;
// holds nothing when the file cannot be opened.
class FileLock final {
public:
    FileLock() = default;
    explicit FileLock(const std::string& path) { take(path); }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock of `path` unless one is held already.
    void take(const std::string& path) {
        if (fd_ >= 0) return;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }

private:
    int fd_ = -1;
};

// This process's claims, by support folder: the claim file's name and the
// descriptor that holds it locked until the process ends. A child made by
// fork makes claims of its own.
struct Claim {
    pid_t process = 0;
    std::string name;
    int fd = -1;
};

// Whether the claim's file is still the one the process holds.
bool stillHeld(const std::string& support, const Claim& claim) {
    struct stat held {
    }, there{};
    return claim.process == ::getpid() && claim.fd >= 0 && ::fstat(claim.fd, &held) == 0 &&
        ::lstat(appendingPath(support, claim.name).c_str(), &there) == 0 && held.st_dev == there.st_dev &&
        held.st_ino == there.st_ino;
}
// Gives a claim up: its file goes and its lock with it. False, and nothing
// done, when the file is no longer the one this process holds (another took
// its name meanwhile).
bool giveUp(const std::string& support, const Claim& claim) {
    if (!stillHeld(support, claim)) return false;
    ::unlink(appendingPath(support, claim.name).c_str());
    ::close(claim.fd);
    return true;
}

// The claims live as long as the process: when it ends normally (a quit,
// SIGTERM handled as one) their files go with it, so that none stays behind
// in the support folder.
struct Claims {
    std::map<std::string, Claim> held;
    ~Claims() {
        for (const auto& [support, claim] : held) giveUp(support, claim);
    }
};

std::map<std::string, Claim>& claims() {
    static Claims claims;
    return claims.held;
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

namespace {

nlohmann::json recordJSON(const SlimRecord& record) {
    nlohmann::json object = nlohmann::json::object();
    object["appName"] = record.appName;
    // Shown with replacement characters, kept exact beside.
    if (!isUTF8(record.appName)) object["appNameBytes"] = platform::Trash::encodePath(record.appName);
    object["appURL"] = fileURL(record.appURL, true);
    object["backup"] = fileURL(record.backup, true);
    if (record.carrier) object["carrier"] = fileURL(*record.carrier, true);
    object["savedBytes"] = record.savedBytes;
    object["date"] = record.date - referenceDate;
    if (record.rootOwner) object["rootOwner"] = *record.rootOwner;
    if (record.carrierIdentity) object["carrierIdentity"] = identityJSON(*record.carrierIdentity);
    if (record.pending) {
        nlohmann::json pending = {{"step", stepName(record.pending->step)},
                                  {"workspace", fileURL(record.pending->workspace, true)}};
        if (!record.pending->clone.empty()) pending["clone"] = fileURL(record.pending->clone, true);
        if (!record.pending->staging.empty()) pending["staging"] = fileURL(record.pending->staging, true);
        if (record.pending->original) pending["original"] = identityJSON(*record.pending->original);
        if (record.pending->copy) pending["copy"] = identityJSON(*record.pending->copy);
        if (record.pending->carrier) pending["carrier"] = identityJSON(*record.pending->carrier);
        if (record.pending->workFolder) pending["workFolder"] = identityJSON(*record.pending->workFolder);
        if (!record.pending->owner.empty()) pending["owner"] = record.pending->owner;
        object["pending"] = std::move(pending);
    }
    return object;
}

std::string compactJSON(const nlohmann::json& list) {
    // Only a name that is not UTF-8 meets the replacement here, and it stands
    // exact beside; paths are percent-encoded.
    const std::string compact = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A slash only ever stands inside a string here, where "\\/" is its escaped form.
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

} // namespace

std::string encodeSlimRecords(const std::vector<SlimRecord>& records) { return encodeEntries(records, {}); }

std::optional<std::vector<SlimRecord>> decodeSlimRecords(const std::string& json) {
    auto entries = decodeEntries(json);
    if (!entries) return std::nullopt;
    return std::move(entries->known);
}

std::string SlimHistory::file() const { return appendingPath(paths_.supportDirectory(), fileName); }

std::optional<std::vector<SlimRecord>> SlimHistory::loadAll() const {
    auto entries = readEntries(file());
    if (!entries) return std::nullopt;
    return std::move(entries->known);
}

std::vector<SlimRecord> SlimHistory::load() const {
    auto records = loadAll();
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
    const FileLock lock(appendingPath(paths_.supportDirectory(), lockName));
    const std::string path = file();

    // A file that does not decode still names originals in the Trash: keep it
    // aside instead of writing over it. Steps under way and entries of other
    // kinds stay.
    auto decoded = readEntries(path);
    if (!decoded) {
        if (!setAside(path)) return; // nowhere to keep it: leave it as it is
        decoded = Entries{};
    }
    std::vector<SlimRecord> all;
    for (const SlimRecord& record : records)
        if (std::find(all.begin(), all.end(), record) == all.end()) all.push_back(record);
    for (const SlimRecord& record : decoded->known)
        if (record.pending && std::find(all.begin(), all.end(), record) == all.end()) all.push_back(record);
    writeAtomically(path, encodeEntries(all, decoded->unknown));
}

bool SlimHistory::update(const std::function<void(std::vector<SlimRecord>&)>& change, bool claim) const {
    const std::lock_guard<std::mutex> guard(historyLock());
    // Without a support folder there is no history yet, and nothing is made
    // for a change that changes nothing.
    FileLock lock;
    if (exists(paths_.supportDirectory())) lock.take(appendingPath(paths_.supportDirectory(), lockName));
    auto entries = readEntries(file());
    if (!entries) {
        // Damage must not stop every step from now on: kept aside, it is told once.
        if (!exists(file()) || !setAside(file())) return false;
        entries = Entries{};
    }
    std::vector<SlimRecord>& records = entries->known;
    const auto before = records;
    change(records);
    if (records == before) {
        releaseUnusedClaim(records);
        return true;
    }
    std::error_code ignored;
    std::filesystem::create_directories(paths_.supportDirectory(), ignored);
    lock.take(appendingPath(paths_.supportDirectory(), lockName));
    for (SlimRecord& record : records)
        if (claim && record.pending && record.pending->owner.empty() &&
            std::find(before.begin(), before.end(), record) == before.end())
            record.pending->owner = ownerClaim();
    const bool written = writeAtomically(file(), encodeEntries(records, entries->unknown));
    releaseUnusedClaim(written ? records : before);
    return written;
}

void SlimHistory::releaseUnusedClaim(const std::vector<SlimRecord>& entries) const {
    const std::string support = cleanPath(paths_.supportDirectory());
    const auto it = claims().find(support);
    if (it == claims().end()) return;
    for (const SlimRecord& entry : entries)
        if (entry.pending && entry.pending->owner == it->second.name) return;
    if (giveUp(support, it->second)) claims().erase(it);
}

std::string SlimHistory::ownerClaim() const {
    const std::string support = cleanPath(paths_.supportDirectory());
    Claim& claim = claims()[support];
    if (stillHeld(support, claim)) return claim.name;
    // A claim of this process whose file went (its folder removed) is given
    // up for a new one; a parent's claim stays the parent's.
    if (claim.process == ::getpid() && claim.fd >= 0) ::close(claim.fd);
    claim = {};
    static std::mt19937_64 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = std::string(claimPrefix) + std::to_string(::getpid()) + "-" +
            std::to_string(generator() % 1000000000) + std::string(claimSuffix);
        const int fd =
            ::open(appendingPath(support, name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            ::unlink(appendingPath(support, name).c_str());
            return {};
        }
        // The descriptor stays open, and the file locked, until the process ends.
        claim = {::getpid(), name, fd};
        return name;
    }
    return {};
}

bool SlimHistory::isClaimed(const std::string& owner) const {
    if (!isClaimName(owner)) return false;
    const int fd = ::open(appendingPath(paths_.supportDirectory(), owner).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void SlimHistory::dropEndedClaims() const {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(paths_.supportDirectory(), error)) {
        const std::string name = item.path().filename().string();
        if (!isClaimName(name)) continue;
        const std::string path = item.path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

bool SlimHistory::holdsUnknownEntries() const {
    const auto entries = readEntries(file());
    return entries && !entries->unknown.empty();
}

std::optional<std::string> SlimHistory::takeSetAside() const {
    const std::lock_guard<std::mutex> guard(historyLock());
    auto& files = setAsideFiles();
    const auto it = files.find(file());
    if (it == files.end()) return std::nullopt;
    std::string aside = it->second;
    files.erase(it);
    return aside;
}

} // namespace brightnook
