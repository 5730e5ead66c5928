#include "core/slimming/RootSlimmingSteps.h"

#include "core/platform/FileCopies.h"
#include "core/platform/FixedFolders.h"
#include "core/platform/TreeRemoval.h"
#include "core/slimming/RootSlimmingPlaces.h"
#include "core/slimming/RootSlimmingText.h"
#include "core/slimming/RootSlimmingTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brightnook::RootSlimming::detail {

namespace {

// Whether the helper's folder the entry names is known gone: its file
// system (the device recorded) is mounted where the app's folder was, and
// their handles find neither the helper's folder nor the app's folder (the
// helper removes its own folder once the original left it) anywhere on it. A
// folder renamed away, a disk not mounted now, a file system that gives no
// handles: not known gone.
bool helpersFolderIsGone(const Installed& entry) {
    if (entry.stagingHandle.empty() || entry.folderHandle.empty()) return false;
    // The nearest folder on the way to the app's folder that is there now.
    for (std::string path = entry.folder;; path = deletingLastComponent(path)) {
        const platform::Descriptor there(platform::openFolderWithoutLinks(path));
        if (there) {
            const auto identity = platform::identityIn(there.get(), ".");
            return identity && identity->device == entry.folderIdentity.device &&
                platform::findByHandle(there.get(), entry.stagingHandle) == platform::HandleAnswer::gone &&
                platform::findByHandle(there.get(), entry.folderHandle) == platform::HandleAnswer::gone;
        }
        if (path.empty() || path == "/") return false;
    }
}

// Makes the new empty folder `name` in the folder open on `parent`, first
// root's alone, so that nothing else comes into it, and opens it on `folder`.
bool makeOwnFolder(int parent, const std::string& name, platform::Descriptor& folder) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0) return false;
    folder.reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    return folder && ::fstat(folder.get(), &status) == 0 && status.st_uid == ::geteuid() &&
        (status.st_mode & 07777) == 0700 && isEmptyFolder(folder.get());
}

// Takes away the folder `name` in the folder open on `parent` when it is
// root's alone, as makeOwnFolder makes it, with what the helper puts in one
// it makes again (the note, empty folders); else leaves it.
void removeOwnFolder(int parent, const std::string& name) {
    const platform::Descriptor made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!made || ::fstat(made.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
        return;
    ::unlinkat(made.get(), returnedNote, 0);
    if (const auto names = namesIn(made.get()))
        for (const std::string& inner : *names) ::unlinkat(made.get(), inner.c_str(), AT_REMOVEDIR);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Writes the note that names the app `app` into the folder open on `folder`,
// the asking user's once written whole.
bool writeReturnedNote(int folder, const std::string& app, const Asker& asker) {
    const platform::Descriptor note(
        ::openat(folder, returnedNote, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!note) return false;
    const std::string text = app + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(note.get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += std::size_t(wrote);
    }
    return ::fsync(note.get()) == 0 && ::fchown(note.get(), asker.user, asker.group) == 0;
}

// Makes the asking user's new empty folder `path`; the folder above it must
// be the user's. When that folder is gone too (the work folder the original
// was to go to), it is made again, one level only, with a note that names
// the app (returnedNote), so that the app records what it receives there:
// whole under a name of its own, given to the user, and only then put in
// place, so that a failure on the way (a full disk) leaves nothing of it.
std::optional<std::string> makeUsersFolder(const std::string& path, const std::string& app, const std::string& staging,
                                           const Asker& asker, platform::Descriptor& folder) {
    const std::string above = deletingLastComponent(path), name = lastComponent(path);
    platform::Descriptor parent(platform::openFolderWithoutLinks(above));
    if (parent) {
        if (!asker.owns(parent.get())) return above + " is not a folder of the user who asked.";
        if (!makeOwnFolder(parent.get(), name, folder) || ::fchown(folder.get(), asker.user, asker.group) != 0) {
            const std::string why = "Cannot make " + path + ": " + std::strerror(errno) + ".";
            folder.reset();
            removeOwnFolder(parent.get(), name);
            return why;
        }
        return std::nullopt;
    }
    if (errno != ENOENT) return above + " is not a folder of the user who asked.";
    const platform::Descriptor top(platform::openFolderWithoutLinks(deletingLastComponent(above)));
    if (!top || !asker.owns(top.get())) return above + " is gone, and so is the folder above it.";
    // The name it is made under: the helper's folder's, so each step has
    // its own, and this run's, so that one an earlier run was cut short with
    // after giving it to the user (the user's now, left to the user) never
    // stands in its way; those still root's alone go first.
    const std::string stem = staging + ".returning.", making = stem + std::to_string(::getpid());
    if (const auto names = namesIn(top.get()))
        for (const std::string& earlier : *names)
            if (earlier.starts_with(stem)) removeOwnFolder(top.get(), earlier);
    platform::Descriptor work;
    const auto failed = [&](const std::string& why) -> std::optional<std::string> {
        const std::string said = why + ": " + std::strerror(errno) + ".";
        folder.reset();
        work.reset();
        removeOwnFolder(top.get(), making);
        return said;
    };
    if (!makeOwnFolder(top.get(), making, work)) return failed("Cannot make " + above + " again");
    if (!writeReturnedNote(work.get(), app, asker)) return failed("Cannot note the app in " + above);
    if (!makeOwnFolder(work.get(), name, folder)) return failed("Cannot make " + path);
    if (::fchown(folder.get(), asker.user, asker.group) != 0 || ::fchown(work.get(), asker.user, asker.group) != 0)
        return failed("Cannot give " + above + " to the user who asked");
    if (const auto error = platform::moveWithoutReplacingAt(top.get(), making, top.get(), lastComponent(above))) {
        errno = error.value();
        // Given to the user already: what it holds goes as the user's.
        ::unlinkat(work.get(), returnedNote, 0);
        ::unlinkat(work.get(), name.c_str(), AT_REMOVEDIR);
        ::unlinkat(top.get(), making.c_str(), AT_REMOVEDIR);
        return "Cannot make " + above + " again: " + error.message() + ".";
    }
    return std::nullopt;
}

// The folder the original goes to: the carrier the record names; when that
// is gone from where it was, the asking user's empty folder the request
// names in its place, or else a new folder of the user's made where the
// carrier was. The record then names that one. Only a folder on the volume
// of the app's folder open on `appFolder` is one.
std::optional<std::string> carrierFor(Record& record, Installed& entry, const Places& places, const Asker& asker,
                                      int appFolder, platform::Descriptor& folder) {
    auto error = openCarrier(places, entry, asker, folder);
    if (!error) error = onTheAppsVolume(appFolder, folder.get(), places.carrier);
    if (!error) return std::nullopt;
    // The recorded carrier still where it was: only it receives the original.
    platform::Descriptor there(entry.carrierPath.empty() ? -1 : platform::openFolderWithoutLinks(entry.carrierPath));
    if (entry.carrierPath.empty() || (there && same(platform::identityIn(there.get(), "."), entry.carrier)))
        return error;
    there.reset();
    std::string path = places.carrier;
    if (openUsersPlace(places.carrier, places.carrierIdentity, asker, folder) || !isEmptyFolder(folder.get()) ||
        onTheAppsVolume(appFolder, folder.get(), places.carrier)) {
        if (entry.carrierPath.empty()) return error;
        path = entry.carrierPath;
        if (auto made = makeUsersFolder(path, appendingPath(entry.folder, entry.name), entry.staging, asker, folder))
            return *error + " " + *made;
        if (auto elsewhere = onTheAppsVolume(appFolder, folder.get(), path)) return *error + " " + *elsewhere;
    }
    const auto identity = platform::identityIn(folder.get(), ".");
    if (!identity) return error;
    entry.carrier = slimIdentity(*identity);
    entry.carrierPath = path;
    if (!record.save()) return recordUnwritten();
    return std::nullopt;
}

// Brings a step a kill cut short to its end by what the disk holds: the
// helper's folder is the one the record names, found by its identity; an
// item in it goes only when it is the copy the record says the helper made
// (or the copy being made, before anything else could come in); the
// original goes back into place or to its carrier; anything else goes back
// where it came from when that place is free, else stays in the helper's
// folder for the administrator.
std::optional<std::string> endStep(Record& record, Installed* entry, const Places& places, const Asker& asker) {
    platform::Descriptor folder;
    if (auto error = openFolder(entry->folder, entry->folderIdentity, entry->name, folder)) {
        // The helper's folder is gone for good (with the app's folder): the
        // step is given up, never kept unfinished for good.
        if (helpersFolderIsGone(*entry)) {
            const std::string said = entry->folder + " is gone, so the helper gives up its unfinished step for " +
                entry->name + " (its folder " + appendingPath(entry->folder, entry->staging) + " went with it).";
            forget(record, entry);
            return said;
        }
        // Away for now (a disk not mounted, a folder renamed): the step is
        // kept, and ended once its folder is back.
        return entry->folder + " cannot be reached now, so the helper keeps its unfinished step for " + entry->name +
            " until it can be: " + *error;
    }
    const std::string name = entry->name, staging = entry->staging, held = appendingPath(entry->folder, entry->staging);
    auto inPlace = platform::identityIn(folder.get(), name);
    const auto installed = [&]() -> std::optional<std::string> {
        // The digest is the one taken at the exchange, or none: what is in
        // place now may have changed since (an update of the administrator's),
        // so a copy without one is never put back over.
        entry->endAsInstalled();
        if (!record.save()) return recordUnwritten();
        return std::nullopt;
    };
    const auto endByPlace = [&]() -> std::optional<std::string> {
        if (same(inPlace, entry->original)) {
            forget(record, entry); // nothing was swapped, or the original is back
            return std::nullopt;
        }
        if (entry->copy && same(inPlace, *entry->copy)) return installed();
        return name + " is neither its original nor the slimmed copy, so it is left as it is.";
    };
    if (!isStagingName(staging)) return endByPlace();
    const platform::Descriptor stage(
        ::openat(folder.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage) {
        if (errno == ENOENT) return endByPlace();
        return "Cannot open " + held + ": " + std::strerror(errno) + ".";
    }
    struct stat status {};
    if (::fstat(stage.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700 ||
        (entry->stagingIdentity && !same(platform::identityIn(stage.get(), "."), *entry->stagingIdentity)))
        return held + " is not the helper's own folder.";
    const auto removeFolder = [&]() -> std::optional<std::string> {
        ::unlinkat(stage.get(), markerName, 0);
        if (::unlinkat(folder.get(), staging.c_str(), AT_REMOVEDIR) != 0)
            return "Cannot remove " + held + ": " + std::strerror(errno) + ".";
        return std::nullopt;
    };
    const auto slot = platform::identityIn(stage.get(), name);
    if (!slot) {
        if (auto error = removeFolder()) return error;
        return endByPlace();
    }
    std::error_code moved;
    if (same(slot, entry->original)) {
        if (!inPlace) {
            moved = platform::moveWithoutReplacingAt(stage.get(), name, folder.get(), name);
            if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
            if (auto error = removeFolder()) return error;
            forget(record, entry);
            return std::nullopt;
        }
        if (!entry->copy || !same(inPlace, *entry->copy))
            return name + " is neither its original nor the slimmed copy, so it is left as it is.";
        // The copy is in place: the original goes to its carrier, which ends
        // a slim and takes back a restore alike; to a new one when the
        // carrier is gone.
        platform::Descriptor carrier;
        if (auto error = carrierFor(record, *entry, places, asker, folder.get(), carrier)) return error;
        moved = platform::moveWithoutReplacingAt(stage.get(), name, carrier.get(), name);
        if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
        if (auto error = removeFolder()) return error;
        return installed();
    }
    if (entry->copy && same(slot, *entry->copy)) {
        if (!same(inPlace, entry->original))
            return name + " is not its original, so the slimmed copy stays where it is.";
        if (entry->step == Installed::Step::restoring) {
            platform::Descriptor place;
            if (!places.copyPlaceIdentity) return "There is no folder of the user's to put the slimmed copy in.";
            if (auto error = openUsersPlace(places.copyPlace, *places.copyPlaceIdentity, asker, place)) return error;
            if (auto error = onTheAppsVolume(folder.get(), place.get(), places.copyPlace)) return error;
            moved = platform::moveWithoutReplacingAt(stage.get(), name, place.get(), name);
        } else {
            moved = platform::removeTree(platform::pathThrough(stage.get()) + "/" + name);
        }
        if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
        if (auto error = removeFolder()) return error;
        forget(record, entry);
        return std::nullopt;
    }
    if (entry->step == Installed::Step::slimming && !entry->copy && entry->stagingIdentity) {
        // Before its copy is recorded, nothing but that copy comes into the
        // helper's folder: what it holds is the copy half made.
        moved = platform::removeTree(platform::pathThrough(stage.get()) + "/" + name);
        if (moved) return "Cannot settle " + held + ": " + moved.message() + ".";
        if (auto error = removeFolder()) return error;
        return endByPlace();
    }
    // Not the helper's: back where it came from, when that place is free.
    if (entry->step == Installed::Step::slimming && !inPlace) {
        if (!platform::moveWithoutReplacingAt(stage.get(), name, folder.get(), name)) {
            removeFolder();
            inPlace = platform::identityIn(folder.get(), name);
            return endByPlace();
        }
    } else if (entry->step == Installed::Step::restoring) {
        platform::Descriptor carrier;
        if (!openCarrier(places, *entry, asker, carrier) &&
            !platform::moveWithoutReplacingAt(stage.get(), name, carrier.get(), name)) {
            removeFolder();
            return endByPlace();
        }
    }
    // Otherwise it stays where it is, for the administrator; the step ends
    // by what lies in the app's place.
    const auto ended = endByPlace();
    return held + " holds an item the helper did not make, so it is left there for the administrator." +
        (ended ? " " + *ended : std::string());
}

} // namespace

std::optional<std::string> settle(const Request& request, const Asker& asker, Record& record) {
    platform::Descriptor folder;
    if (auto error = openFolder(request.folder, request.folderIdentity, request.name, folder)) return error;
    if (!isStagingName(request.staging)) return std::string("The helper's folder has a name it does not make.");
    Installed* entry = entryFor(record, request, asker);
    if (!entry || entry->step == Installed::Step::installed)
        return heldIn(request) + " is not a folder the helper keeps for the user who asked.";
    return endStep(record, entry,
                   {request.originalPlace, request.originalPlaceIdentity, request.copyPlace, request.copyPlaceIdentity},
                   asker);
}

void endUnfinishedSteps(const Request& request, const Asker& asker, Record& record,
                        const std::function<void(const std::string&)>& note) {
    struct Key {
        SlimIdentity folder;
        std::string name, staging;
    };
    std::vector<Key> unfinished;
    for (const Installed& entry : record.entries())
        if (entry.user == asker.user && entry.step != Installed::Step::installed &&
            !(request.kind == Request::Kind::settle && same(entry.folderIdentity, request.folderIdentity) &&
              entry.name == request.name && entry.staging == request.staging))
            unfinished.push_back({entry.folderIdentity, entry.name, entry.staging});
    for (const Key& key : unfinished)
        for (Installed& entry : record.entries())
            if (entry.user == asker.user && entry.step != Installed::Step::installed &&
                same(entry.folderIdentity, key.folder) && entry.name == key.name && entry.staging == key.staging) {
                const auto said =
                    endStep(record, &entry,
                            {entry.carrierPath, entry.carrier, entry.copyPlace, entry.copyPlaceIdentity}, asker);
                if (said && note) note(*said);
                break;
            }
}

} // namespace brightnook::RootSlimming::detail
