// Putting items back, and deleting for good exactly what the records name.
#include "core/removal/Remover.h"

#include "core/platform/Descriptor.h"
#include "core/platform/Mounts.h"
#include "core/platform/SystemInfo.h"
#include "core/platform/Trash.h"
#include "core/platform/TreeRemoval.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brightnook {

using namespace removal_detail;

namespace {

constexpr const char* notInTrashReason = "It is no longer in the Trash.";
constexpr const char* notMovedReason = "The item could not be moved.";
constexpr const char* placeTakenReason = "Another item now has its name where it was, so it stays in the Trash.";

// Why a direct move back failed, in the words the user reads: a place taken
// since is told as such, anything else as the system tells it.
std::string putBackReason(const std::error_code& error) {
    if (error == std::errc::file_exists || error == std::errc::directory_not_empty) return placeTakenReason;
    return reasonFor(error);
}

// What lies in the Trash for a record: its carrier when it travelled in one.
const std::string& trashTarget(const RemovalRecord& record) {
    return record.carrier ? *record.carrier : record.trashed;
}

// The Trash still holds this record's item: something is at its place (a dangling
// link counts) and, when the record knows it, it is the very item that was moved.
bool trashStillHolds(const RemovalRecord& record) {
    if (!existsOrIsLink(record.trashed)) return false;
    if (!record.identity) return true;
    return platform::Trash::stillHolds(trashTarget(record), fileIdentity(*record.identity), record.identity->origin);
}

// Root still holds the record's carrier: a kill stopped a put back or a delete
// for good between root taking the carrier and handing it back. The carrier is
// at its place, the very carrier, and what it holds cannot be seen (EACCES),
// which is not the same as gone: the administrator script looks in for us.
bool heldByRoot(const RemovalRecord& record) {
    if (!record.carrier || !record.identity || !record.carried) return false;
    struct stat st {};
    if (::lstat(record.trashed.c_str(), &st) == 0 || errno != EACCES) return false;
    return platform::Trash::stillHolds(*record.carrier, fileIdentity(*record.identity), record.identity->origin);
}

// A note that the record's entry is leaving the Trash, so that a kill between
// the item going and its info file going is settled later.
TrashNote leavingNote(const std::string& notes, const RemovalRecord& record) {
    if (!record.identity || record.identity->origin.empty()) return {};
    const std::string& target = record.carrier ? *record.carrier : record.trashed;
    auto info = platform::Trash::infoFileFor(target);
    if (!info) return {};
    return TrashNote(notes, record.carrier ? TrashNote::Kind::carrier : TrashNote::Kind::item,
                     deletingLastComponent(deletingLastComponent(*info)), record.identity->origin);
}

// Why the script left an item: a volume that turned read-only, or `reason`.
std::string scriptReason(const RemovalRecord& record, const std::string& elsewhere, const std::string& reason) {
    if (onReadOnlyVolume(*record.carrier) || (!elsewhere.empty() && onReadOnlyVolume(elsewhere))) return readOnlyReason;
    return reason;
}

// The record's item has left the Trash for good: drop its info file, but only
// once nothing is at its place and only when the file still names our item.
void forgetTrashEntry(const RemovalRecord& record) {
    const std::string& target = trashTarget(record);
    if (existsOrIsLink(target)) return;
    if (record.identity && !record.identity->origin.empty()) {
        platform::Trash::forget(target, record.identity->origin);
    } else if (auto info = platform::Trash::infoFileFor(target)) {
        ::unlink(info->c_str());
    }
}

std::string withoutTrailingSlash(const std::string& path) { return trimmingSuffix(path, "/"); }

// The first command of a script that puts back or deletes carriers: it holds
// the folder of the action's notes while it runs, so that a start after a kill
// of ours leaves its carriers to it. Nothing with the Trash override, which
// keeps no notes.
std::string keepingNotes(const SystemPaths& paths, const std::string& notes) {
    return paths.trashOverride ? std::string() : "keepnotes " + RootScript::quote(notes) + "; ";
}

// The sandbox Trash holds each item in a folder of its own, which goes with
// the item once it is back or deleted (rmdir: only when it is empty).
void removeSandboxTrashFolder(const SystemPaths& paths, const std::string& inTrash) {
    if (!paths.trashOverride) return;
    std::string folder = deletingLastComponent(withoutTrailingSlash(inTrash));
    if (deletingLastComponent(folder) == withoutTrailingSlash(*paths.trashOverride)) removeEmptyFolder(folder);
}

// The item inside a record's carrier is still the very item that travelled in it.
bool carriesItsItem(const RemovalRecord& record) {
    if (!record.carried) return true;
    auto inside = platform::identityOf(record.trashed);
    return inside && inside->sameItem(fileIdentity(record.carried->item));
}

// Where a record's item goes back to: the real place it left. A directly moved
// item's info file names it; a carried item left a folder that was resolved
// when it moved. Records from before either was kept go to their original.
std::string placeToReturnTo(const RemovalRecord& record) {
    if (record.carried)
        return appendingPath(record.carried->folder, lastComponent(withoutTrailingSlash(record.trashed)));
    if (record.identity && !record.identity->origin.empty()) return record.identity->origin;
    return withoutTrailingSlash(record.original);
}

// The resolved folder that holds `path`, as the administrator script's pwd shows it.
std::string resolvedFolderOf(const std::string& path) {
    std::string folder = deletingLastComponent(path);
    auto real = platform::resolvedPath(folder);
    return real ? *real : folder;
}

struct Pending {
    const RemovalRecord* record;
    std::string destination;      // for put back: where the item goes
    platform::Descriptor carrier; // the carrier, held open while the script runs
    TrashNote note;               // until the carrier is gone with its info file, or stays whole
};

// Opens the carrier of a record as the folder it must be (no link followed,
// its recorded identity), so that what the script left in it can be told
// whatever names were swapped meanwhile. An empty descriptor when it is not.
platform::Descriptor holdCarrier(const std::string& carrier, const TrashIdentity& identity) {
    platform::Descriptor held(::open(carrier.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx st {};
    if (!held || ::statx(held.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0)
        return platform::Descriptor();
    platform::FileIdentity found{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, 0};
    if (st.stx_mask & STATX_BTIME)
        found.birth = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    if (!found.sameItem(fileIdentity(identity))) return platform::Descriptor();
    return held;
}

// Whether the held carrier still holds an entry by this name (when it cannot be
// told, it counts as there).
bool stillInside(const platform::Descriptor& carrier, const std::string& name) {
    struct stat st {};
    return ::fstatat(carrier.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Root still holds the carrier after its script (the script was stopped before
// it handed the carrier back): what it holds cannot be seen.
bool stillHeld(const platform::Descriptor& carrier, const std::string& name) {
    struct stat st {};
    return ::fstatat(carrier.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES;
}

// The carrier of a record is done with: it goes when it is still at its place
// and empty, and its info file with it. True when both are gone.
bool dropEmptyCarrier(const SystemPaths& paths, const RemovalRecord& record) {
    const std::string& carrier = *record.carrier;
    auto there = platform::identityOf(carrier);
    if (there && record.identity && there->sameItem(fileIdentity(*record.identity))) removeEmptyFolder(carrier);
    removeSandboxTrashFolder(paths, carrier);
    forgetTrashEntry(record);
    auto info = platform::Trash::infoFileFor(carrier);
    return !existsOrIsLink(carrier) && (!info || !existsOrIsLink(*info));
}

// The nearest folder of `path` or above it that exists: the mount a folder
// still to be made there would lie on.
std::string nearestExisting(std::string path) {
    while (path.size() > 1 && !existsFollowingLinks(path)) path = deletingLastComponent(path);
    return path;
}

} // namespace

std::vector<RemovalFailure> Remover::restore(const std::vector<RemovalRecord>& records,
                                             const std::function<void(std::size_t done)>& onProgress) const {
    std::vector<RemovalFailure> failures, scriptFailures;
    std::vector<std::string> commands;
    std::vector<Pending> carried;
    std::size_t done = 0;
    const auto advance = [&](std::size_t count) {
        done += count;
        if (onProgress && count > 0) onProgress(done);
    };

    // Last first: a folder and the item that was inside it come back folder first.
    settleNotes();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const RemovalRecord& record = *it;
        if (!heldByRoot(record) && (!trashStillHolds(record) || !carriesItsItem(record))) {
            failures.push_back({record.original, notInTrashReason});
            advance(1);
            continue;
        }
        std::string destination = placeToReturnTo(record);
        if (!record.carrier) {
            std::error_code error;
            TrashNote note = leavingNote(notesFolder(), record);
            if (paths_.trashOverride) {
                std::filesystem::create_directories(deletingLastComponent(destination), error);
                if (!error) error = platform::moveWithoutReplacing(record.trashed, destination);
            } else {
                error = platform::Trash::putBack(record.trashed, destination);
            }
            if (error) {
                note.done();
                failures.push_back({record.original, putBackReason(error)});
                advance(1);
                continue;
            }
            forgetTrashEntry(record);
            note.done();
            removeSandboxTrashFolder(paths_, record.trashed);
            advance(1);
            continue;
        }
        // A carried item goes back by the administrator script, straight from its
        // carrier in the Trash into the folder it left, which the script fixes
        // first. Missing folders above it are made by the user, where the user
        // may, and by the script otherwise.
        std::error_code ignored;
        std::filesystem::create_directories(deletingLastComponent(destination), ignored);
        std::string carrier = withoutTrailingSlash(*record.carrier);
        auto realCarrier = platform::resolvedPath(carrier);
        std::string carrierWord = record.identity ? scriptWord(*record.identity) : std::string();
        std::string itemWord = record.carried ? scriptWord(record.carried->item) : std::string();
        if (!realCarrier || carrierWord.empty() || itemWord.empty()) {
            failures.push_back({record.original, notInTrashReason});
            advance(1);
            continue;
        }
        platform::Descriptor held = holdCarrier(*realCarrier, *record.identity);
        if (!held) {
            failures.push_back({record.original, notInTrashReason});
            advance(1);
            continue;
        }
        // Only a rename can put it back: never across mounts.
        auto carrierMount = platform::mountIdOf(*realCarrier);
        auto destinationMount = platform::mountIdOf(nearestExisting(deletingLastComponent(destination)));
        if (carrierMount && destinationMount && *carrierMount != *destinationMount) {
            failures.push_back({record.original, platform::make_error_code(platform::TrashErrc::crossMount).message()});
            advance(1);
            continue;
        }
        // A folder the user could not make again is made by the script, from the
        // real folder nearest above it.
        std::string making;
        const std::string into = deletingLastComponent(destination);
        if (!existsFollowingLinks(into)) {
            const std::string above = nearestExisting(into);
            making = " " + RootScript::quote(above) + " " +
                RootScript::quote(into.substr(above == "/" ? 1 : above.size() + 1));
        }
        commands.push_back("bring " + RootScript::quote(*realCarrier) + " " + RootScript::quote(carrierWord) + " " +
                           RootScript::quote(lastComponent(withoutTrailingSlash(record.trashed))) + " " +
                           RootScript::quote(itemWord) + " " + RootScript::quote(into) + " " +
                           RootScript::quote(lastComponent(destination)) + making);
        carried.push_back({&record, destination, std::move(held), leavingNote(notesFolder(), record)});
    }

    if (!commands.empty()) {
        std::string reason = notMovedReason;
        std::string script =
            std::string(RootScript::prelude) + keepingNotes(paths_, notesFolder()) + joined(commands, "; ");
        if (auto error = privileged_->run(script, "Brightnook needs to put back what it moved to the Trash."))
            reason = error->description();
        for (auto& entry : carried) {
            const RemovalRecord& record = *entry.record;
            auto back = platform::identityOf(entry.destination);
            const std::string name = lastComponent(withoutTrailingSlash(record.trashed));
            // A carrier root still holds is settled, with its note, once it is back.
            const bool held = stillHeld(entry.carrier, name);
            bool isBack = back && back->sameItem(fileIdentity(record.carried->item)) &&
                (held || !stillInside(entry.carrier, name));
            if (!isBack) {
                // Not moved: it stays in its carrier, in the Trash.
                if (!held) entry.note.done();
                scriptFailures.push_back({record.original, scriptReason(record, entry.destination, reason)});
                continue;
            }
            if (dropEmptyCarrier(paths_, record)) entry.note.done();
        }
        // The administrator script moves the carried items all at once.
        advance(carried.size());
    }
    failures.insert(failures.end(), scriptFailures.begin(), scriptFailures.end());
    tidyTrashNotes(notesFolder());
    return failures;
}

std::vector<RemovalFailure> Remover::purge(const std::vector<RemovalRecord>& records) const {
    std::vector<RemovalFailure> failures, scriptFailures;
    std::vector<std::string> commands;
    std::vector<Pending> held;

    settleNotes();
    for (const auto& record : records) {
        const std::string& target = trashTarget(record);
        if (!existsOrIsLink(target)) continue;
        // Something else that took the name later is not ours to delete.
        if (record.identity &&
            !platform::Trash::stillHolds(target, fileIdentity(*record.identity), record.identity->origin))
            continue;
        // A carrier root still holds hides its item; that is not the item gone.
        if (!heldByRoot(record) && !carriesItsItem(record)) continue;
        // A volume mounted inside would be emptied with it.
        if (!platform::mountPointsBelow(target).empty()) {
            failures.push_back(
                {record.original, platform::make_error_code(platform::TrashErrc::mountInside).message()});
            continue;
        }
        TrashNote note = leavingNote(notesFolder(), record);
        std::error_code error = platform::removeTree(target);
        if (!error) {
            forgetTrashEntry(record);
            note.done();
            removeSandboxTrashFolder(paths_, target);
            continue;
        }
        if (!record.carrier || !record.identity || !record.carried) {
            note.done();
            failures.push_back({record.original, reasonFor(error)});
            continue;
        }
        std::string carrier = withoutTrailingSlash(*record.carrier);
        platform::Descriptor holding = holdCarrier(carrier, *record.identity);
        if (!holding) { // no longer the carrier it was: nothing of ours to delete
            note.done();
            continue;
        }
        commands.push_back("erase " + RootScript::quote(resolvedFolderOf(carrier)) + " " +
                           RootScript::quote(lastComponent(carrier)) + " " +
                           RootScript::quote(scriptWord(*record.identity)) + " " +
                           RootScript::quote(lastComponent(withoutTrailingSlash(record.trashed))) + " " +
                           RootScript::quote(scriptWord(record.carried->item)));
        held.push_back({&record, {}, std::move(holding), std::move(note)});
    }

    if (!commands.empty()) {
        // What remains on disk decides what was deleted. The script ends well
        // whatever its commands did, so that a run that fails is one that was
        // cancelled or stopped before its end: that is why what remains
        // stayed, not a protection.
        std::string script =
            std::string(RootScript::prelude) + keepingNotes(paths_, notesFolder()) + joined(commands, "; ") + "; true";
        const auto error = privileged_->run(script, "Brightnook needs to delete protected items for good.");
        const std::string protectedReason = error ? error->description()
                                                  : platform::systemName() +
                " protects it: to delete it, empty the Trash from the " + platform::fileManagerName() + ".";
        // The item is gone when the carrier, held open all along, no longer holds it.
        for (auto& entry : held) {
            const RemovalRecord& record = *entry.record;
            const std::string name = lastComponent(withoutTrailingSlash(record.trashed));
            if (stillInside(entry.carrier, name)) {
                if (!stillHeld(entry.carrier, name)) entry.note.done();
                scriptFailures.push_back({record.original, scriptReason(record, {}, protectedReason)});
            } else if (dropEmptyCarrier(paths_, record)) {
                entry.note.done();
            }
        }
    }
    failures.insert(failures.end(), scriptFailures.begin(), scriptFailures.end());
    tidyTrashNotes(notesFolder());
    return failures;
}

namespace {

constexpr std::string_view heldNote = ".held-by-brightnook=";
constexpr std::string_view carrierMark = " (from Brightnook)";

// The trashes of this user that may hold carriers: the home trash and those
// at the top folders of the mounted volumes.
std::vector<std::string> trashesOfTheUser(const std::string& homeTrash) {
    std::vector<std::string> trashes{homeTrash};
    const std::string uid = std::to_string(::geteuid());
    for (const auto& point : platform::mountPoints()) {
        trashes.push_back(appendingPath(point, ".Trash-" + uid));
        trashes.push_back(appendingPath(appendingPath(point, ".Trash"), uid));
    }
    return trashes;
}

// Whether a cut inside the script's making of the trash `trash` (at a
// volume's top, ours by its name) left its temporary folder beside it, of
// root's or ours.
bool leftTemporaryTrash(const std::string& trash) {
    const std::string name = lastComponent(trash);
    if (name != ".Trash-" + std::to_string(::geteuid())) return false;
    const std::string top = deletingLastComponent(trash);
    for (const auto& entry : namesIn(top)) {
        if (entry.size() != name.size() + 7 || !entry.starts_with(name + ".")) continue;
        struct stat st {};
        if (::lstat((top + "/" + entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_uid == 0 || st.st_uid == ::geteuid()))
            return true;
    }
    return false;
}

} // namespace

void Remover::settle() const {
    if (paths_.trashOverride) return;
    // Carriers that a kill left in root's hands: ours to ask back when we
    // cannot look inside; a note root left in a carrier of ours after handing
    // it back is an empty folder we may drop ourselves.
    struct Held {
        std::string origin;   // what the carrier's info file names
        std::string command;  // asks root for it, when root holds it
        std::string rootNote; // root's note of a hold it handed back, ours to drop
    };
    std::vector<Held> held;
    std::set<std::string> seen;
    for (const auto& trash : trashesOfTheUser(homeTrash())) {
        auto files = platform::resolvedPath(trash + "/files");
        if (!files || !seen.insert(*files).second) continue;
        for (const auto& name : namesIn(*files)) {
            const std::string carrier = *files + "/" + name;
            struct stat st {};
            if (::lstat(carrier.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            // A carrier: its info file names "<name> (from Brightnook)" (its own
            // name in the Trash may be cut short).
            const auto origin = platform::Trash::originOf(carrier);
            if (!origin || !origin->ends_with(carrierMark)) continue;
            DIR* inside = ::opendir(carrier.c_str());
            bool ask = !inside && errno == EACCES;
            if (inside) {
                while (dirent* entry = ::readdir(inside)) {
                    std::string_view inner = entry->d_name;
                    if (!inner.starts_with(heldNote)) continue;
                    // Root (the engine itself, here) hands back only through its script.
                    if (st.st_uid != ::geteuid() || ::geteuid() == 0)
                        ask = true;
                    else
                        held.push_back({*origin, {}, carrier + "/" + std::string(inner)});
                }
                ::closedir(inside);
            }
            if (ask)
                held.push_back({*origin, "giveback " + RootScript::quote(*files) + " " + RootScript::quote(name), {}});
        }
    }
    // A carrier whose note a living process holds is under way: its script
    // (of another copy of the app, say) holds it and hands it back itself.
    // The notes are read after the carriers, so that the note of a script
    // that already held a carrier then is seen. While a script is at work,
    // what root holds may be its own, its app gone: all of it is looked at
    // again once the script is over.
    const std::set<std::string> underWay = originsUnderWay(notesFolder());
    const bool atWork = scriptAtWork(notesFolder());
    std::vector<std::string> commands;
    for (const Held& carrier : held) {
        if (atWork || underWay.count(carrier.origin)) continue;
        if (!carrier.rootNote.empty()) ::rmdir(carrier.rootNote.c_str());
        if (!carrier.command.empty()) commands.push_back(carrier.command);
    }
    // A kill while a script made a volume's trash may have left its temporary
    // folder at the volume's top, where only root may remove it: the same
    // prompt clears it, for a trash an ended note names that is still not there.
    for (const auto& trash : trashesOfEndedNotes(notesFolder()))
        if (!existsOrIsLink(trash) && leftTemporaryTrash(trash))
            commands.push_back("droptemp " + RootScript::quote(trash) + " " + std::to_string(::geteuid()) + ":" +
                               std::to_string(::getegid()));
    // Whatever the run says, each carrier is simply looked at again next time.
    if (!commands.empty())
        privileged_->run(std::string(RootScript::prelude) + joined(commands, "; "),
                         "Brightnook needs to give back items it was moving in the Trash.");
    // Then what was half made or half gone, carriers given back included.
    settleNotes();
}

} // namespace brightnook
