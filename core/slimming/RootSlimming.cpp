#include "core/slimming/RootSlimming.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/TreeRemoval.h"
#include "core/slimming/SignatureCheck.h"
#include "core/slimming/ThinnedCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Refuses a NUL (every system call would see the bytes before it alone) and
// more than `limit` bytes.
std::optional<std::string> unhex(const std::string& word, std::size_t limit = maximumPath) {
    if (word.empty() || word[0] != 'x' || word.size() % 2 == 0 || word.size() > 2 * limit + 1) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        const int high = value(word[i]), low = value(word[i + 1]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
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

bool same(const SlimIdentity& one, const SlimIdentity& other) {
    return platform::FileIdentity{one.device, one.inode, one.birth}.sameItem({other.device, other.inode, other.birth});
}

SlimIdentity slimIdentity(const platform::FileIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

std::string identityText(const platform::FileIdentity& identity) { return word(slimIdentity(identity)); }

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

// The user who asked, with the groups that give that user rights.
struct Asker {
    uid_t user = 0;
    std::vector<gid_t> groups;
    // The helper runs as that user: it can do nothing the user could not.
    bool isSelf = false;

    static Asker of(uid_t user) {
        Asker asker;
        asker.user = user;
        asker.isSelf = user == ::geteuid();
        std::vector<char> buffer(16384);
        passwd entry{}, *found = nullptr;
        if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
            int count = 64;
            std::vector<gid_t> groups;
            groups.resize(std::size_t(count));
            if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 0) {
                groups.resize(std::size_t(count));
                ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
            }
            groups.resize(std::size_t(std::max(count, 0)));
            asker.groups = std::move(groups);
        }
        return asker;
    }

    // Whether the user owns the entry or may write it.
    bool holds(const struct stat& status) const {
        if (status.st_uid == user) return true;
        if (S_ISLNK(status.st_mode)) return false;
        if (status.st_mode & S_IWOTH) return true;
        return (status.st_mode & S_IWGRP) && std::find(groups.begin(), groups.end(), status.st_gid) != groups.end();
    }

    // Whether the user owns or may write the folder open on `folder` or
    // anything below it (or it cannot all be read, which counts the same).
    bool holdsAnyOf(int folder) const {
        struct stat status {};
        if (::fstat(folder, &status) != 0 || holds(status)) return true;
        const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0) return true;
        DIR* listing = ::fdopendir(copy);
        if (!listing) {
            ::close(copy);
            return true;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            struct stat inner {};
            if (::fstatat(folder, name, &inner, AT_SYMLINK_NOFOLLOW) != 0 || holds(inner)) return true;
            if (S_ISDIR(inner.st_mode)) {
                const platform::Descriptor below(
                    ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!below || holdsAnyOf(below.get())) return true;
            }
        }
        return false;
    }

    // Whether the folder open on `folder` is the user's own.
    bool owns(int folder) const {
        struct stat status {};
        return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user;
    }
};

class Step final {
public:
    explicit Step(std::string stopAt) : stopAt_(std::move(stopAt)) {}
    void reach(const char* step) const {
        if (!stopAt_.empty() && stopAt_ == step) ::_exit(42);
    }

private:
    std::string stopAt_;
};

// ---- the helper's own record ----

// One copy the helper installed, or is installing or taking back.
struct Installed {
    enum class Step { slimming, installed, restoring };
    Step step = Step::slimming;
    uid_t user = 0; // who asked
    std::string folder;
    SlimIdentity folderIdentity;
    std::string name;
    std::optional<SlimIdentity> copy; // the slimmed copy, once made
    SlimIdentity original;
    uid_t originalUser = 0;
    gid_t originalGroup = 0;
    SlimIdentity carrier; // the asking user's folder the original went to
    std::string staging;  // the helper's folder while a step is under way
};

const char* stepWord(Installed::Step step) {
    switch (step) {
        case Installed::Step::slimming:
            return "slimming";
        case Installed::Step::installed:
            return "installed";
        case Installed::Step::restoring:
            return "restoring";
    }
    return "";
}

std::string encodeEntry(const Installed& entry) {
    return std::string("entry ") + stepWord(entry.step) + " " + std::to_string(entry.user) + " " + hex(entry.folder) +
        " " + word(entry.folderIdentity) + " " + hex(entry.name) + " " + (entry.copy ? word(*entry.copy) : "-") + " " +
        word(entry.original) + " " + std::to_string(entry.originalUser) + ":" + std::to_string(entry.originalGroup) +
        " " + word(entry.carrier) + " " + hex(entry.staging) + "\n";
}

std::optional<unsigned long> number(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(text);
}

std::optional<Installed> decodeEntry(const std::string& line) {
    std::istringstream words(line);
    std::string key, step, user, folder, folderIdentity, name, copy, original, owner, carrier, staging, extra;
    words >> key >> step >> user >> folder >> folderIdentity >> name >> copy >> original >> owner >> carrier >>
        staging >> extra;
    Installed entry;
    if (key != "entry" || !extra.empty()) return std::nullopt;
    if (step == "slimming")
        entry.step = Installed::Step::slimming;
    else if (step == "installed")
        entry.step = Installed::Step::installed;
    else if (step == "restoring")
        entry.step = Installed::Step::restoring;
    else
        return std::nullopt;
    const auto asker = number(user);
    const auto folderText = unhex(folder), nameText = unhex(name), stagingText = unhex(staging);
    const auto folderId = identityFrom(folderIdentity), originalId = identityFrom(original),
               carrierId = identityFrom(carrier);
    const auto colon = owner.find(':');
    const auto originalUser = number(owner.substr(0, colon)),
               originalGroup = colon == std::string::npos ? std::nullopt : number(owner.substr(colon + 1));
    if (!asker || !folderText || !nameText || !stagingText || !folderId || !originalId || !carrierId || !originalUser ||
        !originalGroup)
        return std::nullopt;
    entry.user = uid_t(*asker);
    entry.folder = *folderText;
    entry.folderIdentity = *folderId;
    entry.name = *nameText;
    if (copy != "-") {
        entry.copy = identityFrom(copy);
        if (!entry.copy) return std::nullopt;
    }
    entry.original = *originalId;
    entry.originalUser = uid_t(*originalUser);
    entry.originalGroup = gid_t(*originalGroup);
    entry.carrier = *carrierId;
    entry.staging = *stagingText;
    return entry;
}

// The record: a file in a folder only the helper's user may read and write,
// held locked while a request is carried out.
class Record final {
public:
    std::optional<std::string> open(const std::string& path) {
        if (path.empty() || path[0] != '/') return std::string("The helper's record has no place.");
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return "Cannot make the helper's record folder " + path + ": " + std::strerror(errno) + ".";
        folder_.reset(platform::openFolderWithoutLinks(path));
        struct stat status {};
        if (!folder_ || ::fstat(folder_.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)))
            return "The helper's record folder " + path + " is not the helper's own.";
        if ((status.st_mode & 077) && ::fchmod(folder_.get(), 0700) != 0)
            return "Cannot close the helper's record folder " + path + " to others.";
        lock_.reset(::openat(folder_.get(), lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock_) return "Cannot lock the helper's record: " + std::string(std::strerror(errno)) + ".";
        while (::flock(lock_.get(), LOCK_EX) != 0)
            if (errno != EINTR) return "Cannot lock the helper's record: " + std::string(std::strerror(errno)) + ".";
        const platform::Descriptor file(::openat(folder_.get(), fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file) {
            if (errno == ENOENT) return std::nullopt;
            return "Cannot read the helper's record: " + std::string(std::strerror(errno)) + ".";
        }
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return "Cannot read the helper's record: " + std::string(std::strerror(errno)) + ".";
            text.append(buffer, std::size_t(got));
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            auto entry = decodeEntry(line);
            if (!entry) return std::string("The helper's record is damaged, so it does nothing.");
            entries_.push_back(std::move(*entry));
        }
        return std::nullopt;
    }

    std::vector<Installed>& entries() { return entries_; }

    // Writes the entries through a new file moved over the old one.
    bool save() {
        std::string text;
        for (const Installed& entry : entries_) text += encodeEntry(entry);
        ::unlinkat(folder_.get(), newName, 0);
        {
            const platform::Descriptor file(
                ::openat(folder_.get(), newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file) return false;
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t wrote = ::write(file.get(), text.data() + done, text.size() - done);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) return false;
                done += std::size_t(wrote);
            }
            if (::fsync(file.get()) != 0) return false;
        }
        if (::renameat(folder_.get(), newName, folder_.get(), fileName) != 0) return false;
        return ::fsync(folder_.get()) == 0;
    }

private:
    static constexpr const char* fileName = "installed";
    static constexpr const char* newName = "installed.new";
    static constexpr const char* lockName = "lock";
    platform::Descriptor folder_, lock_;
    std::vector<Installed> entries_;
};

// ---- the places ----

// The folder that holds the app, reached without links and checked.
std::optional<std::string> openAppFolder(const Request& request, platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(request.folder));
    if (!folder) return request.folder + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), request.folderIdentity))
        return "The folder that holds " + request.name + " is no longer the one that was planned.";
    return std::nullopt;
}

// A folder of the asking user, reached without links, with the identity planned.
std::optional<std::string> openUsersPlace(const std::string& path, const SlimIdentity& identity, const Asker& asker,
                                          platform::Descriptor& folder) {
    folder.reset(platform::openFolderWithoutLinks(path));
    if (!folder) return path + " cannot be reached through real folders (" + std::strerror(errno) + ").";
    if (!same(platform::identityIn(folder.get(), "."), identity))
        return path + " is no longer the folder that was planned.";
    if (!asker.owns(folder.get())) return path + " is not a folder of the user who asked.";
    return std::nullopt;
}

// The carrier the record names: the asking user's folder the original went to.
std::optional<std::string> openCarrier(const Request& request, const Installed& entry, const Asker& asker,
                                       platform::Descriptor& folder) {
    if (auto error = openUsersPlace(request.originalPlace, request.originalPlaceIdentity, asker, folder)) return error;
    if (!same(platform::identityIn(folder.get(), "."), entry.carrier))
        return request.originalPlace + " is not the folder the original of " + request.name + " was put in.";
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

// The entry of the record for the request's app and helper folder.
Installed* entryFor(Record& record, const Request& request, const Asker& asker) {
    for (Installed& entry : record.entries())
        if (entry.user == asker.user && same(entry.folderIdentity, request.folderIdentity) &&
            entry.name == request.name && entry.staging == request.staging)
            return &entry;
    return nullptr;
}

void forget(Record& record, const Installed* entry) {
    std::erase_if(record.entries(), [&](const Installed& candidate) { return &candidate == entry; });
    record.save();
}

std::string recordUnwritten() { return "Cannot write the helper's record."; }

std::optional<std::string> slim(const Request& request, const Step& step, const Asker& asker, Record& record) {
    platform::Descriptor folder, place, stage;
    if (auto error = openAppFolder(request, folder)) return error;
    const platform::Descriptor app(
        ::openat(folder.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!app || ::fstat(app.get(), &status) != 0 || !same(platform::identityIn(app.get(), "."), request.app))
        return request.name + " is no longer the app that was planned.";
    // Root reads nothing of the user's own: an app the user may change is
    // the user's to slim.
    if (!asker.isSelf && asker.holdsAnyOf(app.get()))
        return request.name + " can be changed by the user who asked, so it is not slimmed as the administrator.";
    if (auto error = openUsersPlace(request.originalPlace, request.originalPlaceIdentity, asker, place)) return error;
    if (!isEmptyFolder(place.get())) return request.originalPlace + " is not empty.";
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (entryFor(record, request, asker)) return std::string("The helper's folder is already in use.");

    Installed noted;
    noted.step = Installed::Step::slimming;
    noted.user = asker.user;
    noted.folder = request.folder;
    noted.folderIdentity = request.folderIdentity;
    noted.name = request.name;
    noted.original = request.app;
    noted.originalUser = status.st_uid;
    noted.originalGroup = status.st_gid;
    noted.carrier = request.originalPlaceIdentity;
    noted.staging = request.staging;
    record.entries().push_back(noted);
    if (!record.save()) {
        record.entries().pop_back();
        return recordUnwritten();
    }
    const auto entry = [&] { return entryFor(record, request, asker); };
    if (auto error = makeStaging(request, folder.get(), stage)) {
        forget(record, entry());
        return error;
    }
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        clearStaging(request, folder.get(), stage.get());
        if (!platform::identityIn(folder.get(), request.staging)) forget(record, entry());
        return why;
    };

    const std::string clone = platform::pathThrough(stage.get()) + "/" + request.name;
    const auto thinned = makeThinnedCopy(app.get(), clone, request.files);
    if (!thinned) return fail(thinned.error().description());
    if (*thinned < 1) return fail(SlimError::of(SlimError::Kind::noGain).description());
    const platform::Descriptor copy(
        ::openat(stage.get(), request.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy || !ownTree(copy.get(), status.st_uid, status.st_gid))
        return fail("Cannot give the slimmed copy of " + request.name + " its owner.");
    if (const auto broken = SignatureCheck::verify(clone, {true, true}))
        return fail(SlimError::of(SlimError::Kind::signature).description() + " (" + *broken + ")");
    step.reach("copied");

    const auto made = platform::identityIn(stage.get(), request.name);
    if (!made || !writeMarker(stage.get(), identityText(*made))) return fail("Cannot note the slimmed copy.");
    entry()->copy = slimIdentity(*made);
    if (!record.save()) return fail(recordUnwritten());
    if (auto error = platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
        return fail("Cannot swap the slimmed copy into place: " + error.message() + ".");
    step.reach("exchanged");
    if (!same(platform::identityIn(stage.get(), request.name), request.app)) {
        // Something else took the app's name meanwhile: it goes back as it was.
        platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name);
        return fail(request.name + " changed while it was being replaced.");
    }
    if (auto error = platform::moveWithoutReplacingAt(stage.get(), request.name, place.get(), request.name))
        return "The app was slimmed, but its original could not leave " + heldIn(request) + ": " + error.message() +
            ".";
    step.reach("moved");
    // The folder goes before the record says the copy is installed: a settle
    // finds either the folder or the end of the step.
    ::unlinkat(stage.get(), markerName, 0);
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    entry()->step = Installed::Step::installed;
    entry()->staging.clear();
    if (!record.save()) return recordUnwritten();
    return std::nullopt;
}

std::optional<std::string> restore(const Request& request, const Step& step, const Asker& asker, Record& record) {
    platform::Descriptor folder, holding, without, stage;
    if (auto error = openAppFolder(request, folder)) return error;
    const auto inPlace = platform::identityIn(folder.get(), request.name);
    if (!same(inPlace, request.app)) return "The slimmed app is no longer in its place.";
    // Only a copy the helper installed for this user goes, and only the
    // original it replaced comes back.
    Installed* found = nullptr;
    for (Installed& entry : record.entries())
        if (entry.step == Installed::Step::installed && entry.user == asker.user &&
            same(entry.folderIdentity, request.folderIdentity) && entry.name == request.name && entry.copy &&
            same(inPlace, *entry.copy))
            found = &entry;
    if (!found) return "The helper installed no slimmed copy of " + request.name + " there for the user who asked.";
    if (auto error = openCarrier(request, *found, asker, holding)) return error;
    if (auto error = openUsersPlace(request.copyPlace, request.copyPlaceIdentity, asker, without)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    if (entryFor(record, request, asker)) return std::string("The helper's folder is already in use.");
    found->step = Installed::Step::restoring;
    found->staging = request.staging;
    const auto entry = [&] { return entryFor(record, request, asker); };
    const auto settled = [&] {
        if (Installed* noted = entry()) {
            noted->step = Installed::Step::installed;
            noted->staging.clear();
            record.save();
        }
    };
    if (!record.save()) return recordUnwritten();
    if (auto error = makeStaging(request, folder.get(), stage)) {
        settled();
        return error;
    }
    // Nothing the helper holds here is its own to delete.
    if (!writeMarker(stage.get(), "-")) {
        clearStaging(request, folder.get(), stage.get());
        settled();
        return std::string("Cannot note the original.");
    }
    const auto back = [&](std::string why) -> std::optional<std::string> {
        platform::moveWithoutReplacingAt(stage.get(), request.name, holding.get(), request.name);
        clearStaging(request, folder.get(), stage.get());
        if (!platform::identityIn(folder.get(), request.staging)) settled();
        return why;
    };

    if (auto error = platform::moveWithoutReplacingAt(holding.get(), request.name, stage.get(), request.name)) {
        clearStaging(request, folder.get(), stage.get());
        settled();
        return "The original could not be taken: " + error.message() + ".";
    }
    step.reach("taken");
    // Held where nobody else may change it, the original must be the one
    // recorded: a real folder of the recorded owner.
    struct stat status {};
    if (!same(platform::identityIn(stage.get(), request.name), entry()->original) ||
        ::fstatat(stage.get(), request.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != entry()->originalUser || status.st_gid != entry()->originalGroup)
        return back("What lies in the Trash is not the original that was recorded.");
    if (auto error = platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name))
        return back("Cannot swap the original into place: " + error.message() + ".");
    step.reach("exchanged");
    if (!same(platform::identityIn(stage.get(), request.name), *entry()->copy)) {
        platform::exchangePathsAt(stage.get(), request.name, folder.get(), request.name);
        return back("The slimmed app changed while the original was put back.");
    }
    if (auto error = platform::moveWithoutReplacingAt(stage.get(), request.name, without.get(), request.name))
        return "The original is back, but the slimmed copy could not leave " + heldIn(request) + ": " +
            error.message() + ".";
    step.reach("moved");
    ::unlinkat(stage.get(), markerName, 0);
    ::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR);
    forget(record, entry());
    return std::nullopt;
}

std::optional<std::string> settle(const Request& request, const Asker& asker, Record& record) {
    platform::Descriptor folder;
    if (auto error = openAppFolder(request, folder)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    Installed* entry = entryFor(record, request, asker);
    if (!entry || entry->step == Installed::Step::installed)
        return heldIn(request) + " is not a folder the helper keeps for the user who asked.";
    // What lies in the app's place now decides the step's end when the
    // helper's folder holds nothing.
    const auto inPlace = platform::identityIn(folder.get(), request.name);
    const auto endByPlace = [&]() -> std::optional<std::string> {
        if (same(inPlace, entry->original)) {
            forget(record, entry); // nothing was swapped, or the original is back
        } else if (entry->copy && same(inPlace, *entry->copy)) {
            entry->step = Installed::Step::installed;
            entry->staging.clear();
            if (!record.save()) return recordUnwritten();
        } else {
            return request.name + " is neither its original nor the slimmed copy, so it is left as it is.";
        }
        return std::nullopt;
    };
    const platform::Descriptor stage(
        ::openat(folder.get(), request.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage) {
        if (errno == ENOENT) return endByPlace();
        return "Cannot open " + heldIn(request) + ": " + std::strerror(errno) + ".";
    }
    struct stat status {};
    if (::fstat(stage.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
        return heldIn(request) + " is not the helper's own folder.";
    bool ended = false; // the entry's fate is decided below
    if (const auto slot = platform::identityIn(stage.get(), request.name)) {
        const auto marker = readMarker(stage.get());
        std::error_code moved;
        if (same(slot, entry->original)) {
            if (!inPlace) {
                moved = platform::moveWithoutReplacingAt(stage.get(), request.name, folder.get(), request.name);
                if (!moved) forget(record, entry);
            } else if (entry->copy && same(inPlace, *entry->copy)) {
                platform::Descriptor carrier;
                if (auto error = openCarrier(request, *entry, asker, carrier)) return error;
                moved = platform::moveWithoutReplacingAt(stage.get(), request.name, carrier.get(), request.name);
                if (!moved) {
                    entry->step = Installed::Step::installed;
                    entry->staging.clear();
                    if (!record.save()) return recordUnwritten();
                }
            } else {
                return request.name + " is neither its original nor the slimmed copy, so it is left as it is.";
            }
            ended = true;
        } else if (entry->copy && same(slot, *entry->copy) && entry->step == Installed::Step::restoring) {
            if (!same(inPlace, entry->original))
                return request.name + " is not its original, so the slimmed copy stays where it is.";
            platform::Descriptor place;
            if (auto error = openUsersPlace(request.copyPlace, request.copyPlaceIdentity, asker, place)) return error;
            moved = platform::moveWithoutReplacingAt(stage.get(), request.name, place.get(), request.name);
            if (!moved) forget(record, entry);
            ended = true;
        } else if (entry->step == Installed::Step::slimming && (!marker || *marker == identityText(*slot))) {
            moved = platform::removeTree(platform::pathThrough(stage.get()) + "/" + request.name);
        } else {
            return heldIn(request) + " holds an item the helper did not make.";
        }
        if (moved) return "Cannot settle " + heldIn(request) + ": " + moved.message() + ".";
    }
    ::unlinkat(stage.get(), markerName, 0);
    if (::unlinkat(folder.get(), request.staging.c_str(), AT_REMOVEDIR) != 0)
        return "Cannot remove " + heldIn(request) + ": " + std::strerror(errno) + ".";
    if (!ended) return endByPlace();
    return std::nullopt;
}

} // namespace

std::string encode(const std::vector<Request>& requests) {
    std::string text;
    for (const Request& request : requests) {
        text += std::string("request ") + kindWord(request.kind) + "\n";
        text += "folder " + hex(request.folder) + " " + word(request.folderIdentity) + "\n";
        text += "app " + hex(request.name) + " " + word(request.app) + "\n";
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

bool isAppName(const std::string& name) {
    return name.size() > 4 && name.size() <= 255 && name.ends_with(".app") && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

std::optional<std::vector<Request>> decode(const std::string& text) {
    if (text.size() > maximumInput) return std::nullopt;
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
            if (!b.empty() || !isAppName(current->name) || requests.size() >= maximumRequests) return std::nullopt;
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
            if (!identity || !c.empty() || !isAppName(*first)) return std::nullopt;
            current->name = *first;
            current->app = *identity;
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
            errno = 0;
            const long long bytes = std::strtoll(b.c_str(), &end, 10);
            if (b.empty() || *end != 0 || errno != 0 || bytes < 0 || (c != "0" && c != "1") ||
                current->files.size() >= maximumFiles)
                return std::nullopt;
            current->files.push_back({*first, bytes, c == "1"});
        } else {
            return std::nullopt;
        }
    }
    if (current) return std::nullopt;
    return requests;
}

std::optional<std::string> perform(const Request& request, const Context& context) {
    const Step step(context.stopAt);
    if (!isAppName(request.name)) return std::string("The app's name is not a name.");
    Record record;
    if (auto error = record.open(context.record)) return error;
    const Asker asker = Asker::of(context.user);
    switch (request.kind) {
        case Request::Kind::slim:
            return slim(request, step, asker, record);
        case Request::Kind::restore:
            return restore(request, step, asker, record);
        case Request::Kind::settle:
            return settle(request, asker, record);
    }
    return std::string("Unknown request.");
}

} // namespace brightnook::RootSlimming
