#include "core/slimming/RootSlimming.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/TreeRemoval.h"
#include "core/slimming/SignatureCheck.h"
#include "core/slimming/ThinnedCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace brightnook::RootSlimming {

namespace {

// ---- the text form ----

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x"; // never an empty word
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::optional<std::string> unhex(const std::string& word) {
    if (word.empty() || word[0] != 'x' || word.size() % 2 == 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        const int high = value(word[i]), low = value(word[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(char(high * 16 + low));
    }
    return out;
}

std::string word(const SlimIdentity& identity) {
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" +
        std::to_string(identity.birth);
}

std::optional<SlimIdentity> identityFrom(const std::string& text) {
    SlimIdentity identity;
    char end = 0;
    unsigned long long device = 0, inode = 0;
    long long birth = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%lld%c", &device, &inode, &birth, &end) != 3) return std::nullopt;
    identity.device = device;
    identity.inode = inode;
    identity.birth = birth;
    return identity;
}

const char* kindWord(Request::Kind kind) {
    switch (kind) {
        case Request::Kind::slim:
            return "slim";
        case Request::Kind::restore:
            return "restore";
        case Request::Kind::settle:
            return "settle";
    }
    return "";
}

// ---- carrying out ----

bool same(const std::optional<platform::FileIdentity>& found, const SlimIdentity& expected) {
    return found && found->sameItem({expected.device, expected.inode, expected.birth});
}

std::string identityText(const platform::FileIdentity& identity) {
    return word(SlimIdentity{identity.device, identity.inode, identity.birth});
}

const char* const markerName = "made";

bool isEmptyFolder(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    ::closedir(listing);
    return empty;
}

std::optional<std::string> readMarker(int stage) {
    const platform::Descriptor file(::openat(stage, markerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    char buffer[128] = {};
    const ssize_t size = ::read(file.get(), buffer, sizeof buffer - 1);
    return std::string(buffer, size > 0 ? std::size_t(size) : 0);
}

bool writeMarker(int stage, const std::string& text) {
    const platform::Descriptor file(
        ::openat(stage, markerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return file && ::write(file.get(), text.data(), text.size()) == ssize_t(text.size()) && ::fsync(file.get()) == 0;
}

// Gives every entry below the folder open on `folder` the owner, links
// themselves included, never following one.
bool ownTree(int folder, uid_t user, gid_t group) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    bool ok = true;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat status {};
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(status.st_mode)) {
            const platform::Descriptor inner(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner || !ownTree(inner.get(), user, group)) return false;
        }
        if (::fchownat(folder, name, user, group, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
        // chown clears the set-ID bits of a file; a plan never includes them.
    }
    return ok && ::fchown(folder, user, group) == 0;
}

std::optional<std::pair<uid_t, gid_t>> ownerFrom(const std::string& text) {
    unsigned long user = 0, group = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%lu:%lu%c", &user, &group, &end) != 2) return std::nullopt;
    return std::pair{uid_t(user), gid_t(group)};
}

class Step final {
public:
    explicit Step(std::string stopAt) : stopAt_(std::move(stopAt)) {}
    void reach(const char* step) const {
        if (!stopAt_.empty() && stopAt_ == step) ::_exit(42);
    }

private:
    std::string stopAt_;
};

// The folder that holds the app, reached without links and checked.
std::optional<std::string> openAppFolder(const Request& request, platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(request.folder));
    if (!folder) return request.folder + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), request.folderIdentity))
        return "The folder that holds " + request.name + " is no longer the one that was planned.";
    return std::nullopt;
}

std::optional<std::string> openPlace(const std::string& path, const SlimIdentity& identity,
                                     platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(path));
    if (!folder) return path + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), identity))
        return path + " is no longer the folder that was planned.";
    return std::nullopt;
}

bool isStagingName(const std::string& name) {
    const std::string prefix = stagingPrefix;
    if (!name.starts_with(prefix) || name.size() > prefix.size() + 64 || name.size() == prefix.size()) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

// Makes the helper's own folder in the app's folder: new, the caller's alone.
std::optional<std::string> makeStaging(const Request& request, int folder, platform::Descriptor& stage) {
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (::mkdirat(folder, request.staging.c_str(), 0700) != 0)
        return "Cannot make a folder beside " + request.name + ": " + std::strerror(errno) + ".";
    stage.reset(::openat(folder, request.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {
    }, above{};
    if (!stage || ::fstat(stage.get(), &status) != 0 || ::fstat(folder, &above) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0700 || status.st_dev != above.st_dev || !isEmptyFolder(stage.get()))
        return "The folder made beside " + request.name + " was taken over.";
    return std::nullopt;
}

// Takes away what the helper made in its folder, and the folder: an item it
// did not make stays, and so does the folder then.
void clearStaging(const Request& request, int folder, int stage) {
    if (const auto slot = platform::identityIn(stage, request.name)) {
        const auto marker = readMarker(stage);
        if (!marker || *marker == identityText(*slot))
            platform::removeTree(platform::pathThrough(stage) + "/" + request.name);
    }
    ::unlinkat(stage, markerName, 0);
    ::unlinkat(folder, request.staging.c_str(), AT_REMOVEDIR);
}

std::string heldIn(const Request& request) { return appendingPath(request.folder, request.staging); }

std::optional<std::string> slim(const Request& request, const Step& step) {
    platform::Descriptor folder, place, stage;
    if (auto error = openAppFolder(request, folder)) return error;
    const platform::Descriptor app(
        ::openat(folder.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!app || ::fstat(app.get(), &status) != 0 || !same(platform::identityIn(app.get(), "."), request.app))
        return request.name + " is no longer the app that was planned.";
    const auto owner = ownerFrom(request.owner);
    if (!owner || owner->first != status.st_uid || owner->second != status.st_gid)
        return request.name + " belongs to another owner than planned.";
    if (auto error = openPlace(request.originalPlace, request.originalPlaceIdentity, place)) return error;
    if (!isEmptyFolder(place.get())) return request.originalPlace + " is not empty.";
    if (auto error = makeStaging(request, folder.get(), stage)) return error;
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        clearStaging(request, folder.get(), stage.get());
        return why;
    };

    const std::string clone = platform::pathThrough(stage.get()) + "/" + request.name;
    const auto thinned = makeThinnedCopy(app.get(), clone, request.files);
    if (!thinned) return fail(thinned.error().description());
    if (*thinned < 1) return fail(SlimError::of(SlimError::Kind::noGain).description());
    const platform::Descriptor copy(
        ::openat(stage.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy || !ownTree(copy.get(), owner->first, owner->second))
        return fail("Cannot give the slimmed copy of " + request.name + " its owner.");
    if (const auto broken = SignatureCheck::verify(clone, {true, true}))
        return fail(SlimError::of(SlimError::Kind::signature).description() + " (" + *broken + ")");
    step.reach("copied");

    const auto made = platform::identityIn(stage.get(), request.name);
    if (!made || !writeMarker(stage.get(), identityText(*made))) return fail("Cannot note the slimmed copy.");
    if (auto error = platform::exchangeBetween(stage.get(), request.name, folder.get(), request.name))
        return fail("Cannot swap the slimmed copy into place: " + error.message() + ".");
    step.reach("exchanged");
    if (!same(platform::identityIn(stage.get(), request.name), request.app)) {
        // Something else took the app's name meanwhile: it goes back as it was.
        platform::exchangeBetween(stage.get(), request.name, folder.get(), request.name);
        return fail(request.name + " changed while it was being replaced.");
    }
    if (auto error = platform::moveBetween(stage.get(), request.name, place.get(), request.name))
        return "The app was slimmed, but its original could not leave " + heldIn(request) + ": " + error.message() +
            ".";
    step.reach("moved");
    ::unlinkat(stage.get(), markerName, 0);
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    return std::nullopt;
}

std::optional<std::string> restore(const Request& request, const Step& step) {
    platform::Descriptor folder, holding, without, stage;
    if (auto error = openAppFolder(request, folder)) return error;
    if (!same(platform::identityIn(folder.get(), request.name), request.app))
        return "The slimmed app is no longer in its place.";
    if (auto error = openPlace(request.originalPlace, request.originalPlaceIdentity, holding)) return error;
    if (auto error = openPlace(request.copyPlace, request.copyPlaceIdentity, without)) return error;
    const auto owner = ownerFrom(request.owner);
    if (!owner) return std::string("The original's owner is not known.");
    if (auto error = makeStaging(request, folder.get(), stage)) return error;
    // Nothing the helper holds here is its own to delete.
    if (!writeMarker(stage.get(), "-")) {
        clearStaging(request, folder.get(), stage.get());
        return std::string("Cannot note the original.");
    }
    const auto back = [&](std::string why) -> std::optional<std::string> {
        platform::moveBetween(stage.get(), request.name, holding.get(), request.name);
        clearStaging(request, folder.get(), stage.get());
        return why;
    };

    if (auto error = platform::moveBetween(holding.get(), request.name, stage.get(), request.name)) {
        clearStaging(request, folder.get(), stage.get());
        return "The original could not be taken: " + error.message() + ".";
    }
    step.reach("taken");
    // Held where nobody else may change it, the original must be the one
    // recorded: a real folder of the recorded owner.
    struct stat status {};
    if (!same(platform::identityIn(stage.get(), request.name), request.original) ||
        ::fstatat(stage.get(), request.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != owner->first || status.st_gid != owner->second)
        return back("What lies in the Trash is not the original that was recorded.");
    if (auto error = platform::exchangeBetween(stage.get(), request.name, folder.get(), request.name))
        return back("Cannot swap the original into place: " + error.message() + ".");
    step.reach("exchanged");
    if (!same(platform::identityIn(stage.get(), request.name), request.app)) {
        platform::exchangeBetween(stage.get(), request.name, folder.get(), request.name);
        return back("The slimmed app changed while the original was put back.");
    }
    if (auto error = platform::moveBetween(stage.get(), request.name, without.get(), request.name))
        return "The original is back, but the slimmed copy could not leave " + heldIn(request) + ": " +
            error.message() + ".";
    step.reach("moved");
    ::unlinkat(stage.get(), markerName, 0);
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    return std::nullopt;
}

std::optional<std::string> settle(const Request& request) {
    platform::Descriptor folder;
    if (auto error = openAppFolder(request, folder)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    const platform::Descriptor stage(
        ::openat(folder.get(), request.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage) {
        if (errno == ENOENT) return std::nullopt;
        return "Cannot open " + heldIn(request) + ": " + std::strerror(errno) + ".";
    }
    struct stat status {};
    if (::fstat(stage.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
        return heldIn(request) + " is not the helper's own folder.";
    if (const auto slot = platform::identityIn(stage.get(), request.name)) {
        const auto marker = readMarker(stage.get());
        std::error_code moved;
        if (same(slot, request.original)) {
            if (!platform::identityIn(folder.get(), request.name)) {
                moved = platform::moveBetween(stage.get(), request.name, folder.get(), request.name);
            } else {
                platform::Descriptor place;
                if (auto error = openPlace(request.originalPlace, request.originalPlaceIdentity, place)) return error;
                moved = platform::moveBetween(stage.get(), request.name, place.get(), request.name);
            }
        } else if (request.copy && same(slot, *request.copy)) {
            platform::Descriptor place;
            if (auto error = openPlace(request.copyPlace, request.copyPlaceIdentity, place)) return error;
            moved = platform::moveBetween(stage.get(), request.name, place.get(), request.name);
        } else if (!marker || *marker == identityText(*slot)) {
            moved = platform::removeTree(platform::pathThrough(stage.get()) + "/" + request.name);
        } else {
            return heldIn(request) + " holds an item the helper did not make.";
        }
        if (moved) return "Cannot settle " + heldIn(request) + ": " + moved.message() + ".";
    }
    ::unlinkat(stage.get(), markerName, 0);
    if (::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR) != 0)
        return "Cannot remove " + heldIn(request) + ": " + std::strerror(errno) + ".";
    return std::nullopt;
}

} // namespace

std::string encode(const std::vector<Request>& requests) {
    std::string text;
    for (const Request& request : requests) {
        text += std::string("request ") + kindWord(request.kind) + "\n";
        text += "folder " + hex(request.folder) + " " + word(request.folderIdentity) + "\n";
        text += "app " + hex(request.name) + " " + word(request.app) + " " + hex(request.owner) + "\n";
        text += "staging " + hex(request.staging) + "\n";
        text += "original " + hex(request.originalPlace) + " " + word(request.originalPlaceIdentity) + " " +
            word(request.original) + "\n";
        text += "copy " + hex(request.copyPlace) + " " + word(request.copyPlaceIdentity) + " " +
            (request.copy ? word(*request.copy) : std::string("-")) + "\n";
        for (const SlimFile& file : request.files)
            text += "file " + hex(file.relativePath) + " " + std::to_string(file.intelBytes) + " " +
                (file.isCompressed ? "1" : "0") + "\n";
        text += "end\n";
    }
    return text;
}

std::optional<std::vector<Request>> decode(const std::string& text) {
    std::vector<Request> requests;
    std::istringstream lines(text);
    std::string line;
    std::optional<Request> current;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, a, b, c, extra;
        words >> key >> a >> b >> c >> extra;
        if (key.empty()) continue;
        if (!extra.empty()) return std::nullopt;
        if (key == "request") {
            if (current || !b.empty()) return std::nullopt;
            current = Request{};
            if (a == "slim")
                current->kind = Request::Kind::slim;
            else if (a == "restore")
                current->kind = Request::Kind::restore;
            else if (a == "settle")
                current->kind = Request::Kind::settle;
            else
                return std::nullopt;
            continue;
        }
        if (!current) return std::nullopt;
        if (key == "end") {
            requests.push_back(std::move(*current));
            current.reset();
            continue;
        }
        const auto first = unhex(a);
        if (!first) return std::nullopt;
        if (key == "folder") {
            const auto identity = identityFrom(b);
            if (!identity || !c.empty()) return std::nullopt;
            current->folder = *first;
            current->folderIdentity = *identity;
        } else if (key == "app") {
            const auto identity = identityFrom(b);
            const auto owner = unhex(c);
            if (!identity || !owner) return std::nullopt;
            current->name = *first;
            current->app = *identity;
            current->owner = *owner;
        } else if (key == "staging") {
            if (!b.empty()) return std::nullopt;
            current->staging = *first;
        } else if (key == "original" || key == "copy") {
            const auto placeIdentity = identityFrom(b);
            const auto other = c == "-" ? std::optional<SlimIdentity>() : identityFrom(c);
            if (!placeIdentity || (!other && c != "-")) return std::nullopt;
            if (key == "original") {
                if (!other) return std::nullopt;
                current->originalPlace = *first;
                current->originalPlaceIdentity = *placeIdentity;
                current->original = *other;
            } else {
                current->copyPlace = *first;
                current->copyPlaceIdentity = *placeIdentity;
                current->copy = other;
            }
        } else if (key == "file") {
            char* end = nullptr;
            const long long bytes = std::strtoll(b.c_str(), &end, 10);
            if (b.empty() || *end != 0 || (c != "0" && c != "1")) return std::nullopt;
            current->files.push_back({*first, bytes, c == "1"});
        } else {
            return std::nullopt;
        }
    }
    if (current) return std::nullopt;
    return requests;
}

std::optional<std::string> perform(const Request& request, const std::string& stopAt) {
    const Step step(stopAt);
    if (request.name.empty() || request.name.find('/') != std::string::npos || request.name == "." ||
        request.name == "..")
        return std::string("The app's name is not a name.");
    switch (request.kind) {
        case Request::Kind::slim:
            return slim(request, step);
        case Request::Kind::restore:
            return restore(request, step);
        case Request::Kind::settle:
            return settle(request);
    }
    return std::string("Unknown request.");
}

} // namespace brightnook::RootSlimming
