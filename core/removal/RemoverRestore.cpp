// Putting items back, and deleting for good exactly what the records name.
#include "core/removal/Remover.h"

#include "core/platform/SystemInfo.h"
#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

using namespace removal_detail;

namespace {

constexpr const char* notInTrashReason = "It is no longer in the Trash.";
constexpr const char* notMovedReason = "The item could not be moved.";

platform::FileIdentity fileIdentity(const TrashIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

// What lies in the Trash for a record: its carrier when it travelled in one.
const std::string& trashTarget(const RemovalRecord& record) { return record.carrier ? *record.carrier : record.trashed; }

// The Trash still holds this record's item: something is at its place (a dangling
// link counts) and, when the record knows it, it is the very item that was moved.
bool trashStillHolds(const RemovalRecord& record) {
    if (!existsOrIsLink(record.trashed)) return false;
    if (!record.identity) return true;
    return platform::Trash::stillHolds(trashTarget(record), fileIdentity(*record.identity), record.identity->origin);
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

struct Held {
    const RemovalRecord* record;
    std::string trashed;  // the carrier's place in the Trash
    std::string held;     // where the carrier is held now
    std::string item;     // the item inside the held carrier
};

}  // namespace

Outcome<std::string> Remover::holdOut(const std::string& item, std::optional<std::string>& workFolder) const {
    if (!workFolder) {
        auto folder = RootScript::makeFolder(paths_);
        if (!folder) return folder.error();
        workFolder = *folder;
    }
    std::string uuidFolder = appendingPath(*workFolder, RootScript::freshUUID());
    std::error_code error;
    std::filesystem::create_directories(uuidFolder, error);
    if (error) return RemovalError::fromCode(error);
    std::string destination = appendingPath(uuidFolder, lastComponent(item));
    if (auto moveError = platform::moveWithoutReplacing(item, destination)) {
        removeEmptyFolder(uuidFolder);
        return RemovalError::fromCode(moveError);
    }
    return destination;
}

std::vector<RemovalFailure> Remover::restore(const std::vector<RemovalRecord>& records) const {
    std::vector<RemovalFailure> failures, scriptFailures;
    std::optional<std::string> workFolder;
    std::vector<std::string> commands;
    std::vector<Held> held;

    // Last first: a folder and the item that was inside it come back folder first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const RemovalRecord& record = *it;
        if (!trashStillHolds(record)) {
            failures.push_back({record.original, notInTrashReason});
            continue;
        }
        if (!record.carrier) {
            std::error_code error;
            std::filesystem::create_directories(deletingLastComponent(record.original), error);
            if (!error) error = platform::moveWithoutReplacing(record.trashed, withoutTrailingSlash(record.original));
            if (error) {
                failures.push_back({record.original, error.message()});
                continue;
            }
            forgetTrashEntry(record);
            continue;
        }
        auto heldCarrier = holdOut(*record.carrier, workFolder);
        if (!heldCarrier) {
            failures.push_back({record.original, heldCarrier.error().description});
            continue;
        }
        std::string item = appendingPath(*heldCarrier, lastComponent(record.trashed));
        commands.push_back("/bin/mkdir -p " + RootScript::quote(deletingLastComponent(record.original)) + " && move " +
                           RootScript::quote(withoutTrailingSlash(item)) + " " +
                           RootScript::quote(withoutTrailingSlash(record.original)));
        held.push_back({&record, *record.carrier, *heldCarrier, item});
    }

    if (!commands.empty()) {
        std::string reason = notMovedReason;
        std::string script = std::string(RootScript::prelude) + joined(commands, "; ");
        if (auto error = privileged_->run(script, "Brightnook needs to put back what it moved to the Trash."))
            reason = error->description();
        for (const auto& entry : held) {
            if (existsOrIsLink(entry.item)) {
                // Not moved: the carrier with the item goes back to its place in the Trash.
                if (platform::moveWithoutReplacing(entry.held, entry.trashed)) {
                    forgetTrashEntry(*entry.record);
                    scriptFailures.push_back({entry.record->original, unreachedTrashReason(entry.item)});
                    continue;  // the held carrier and its folders stay, named in the reason
                }
                scriptFailures.push_back({entry.record->original, reason});
            } else {
                removeEmptyFolder(entry.held);
                forgetTrashEntry(*entry.record);
            }
            removeEmptyFolder(deletingLastComponent(entry.held));
        }
    }
    if (workFolder) removeEmptyFolder(*workFolder);
    failures.insert(failures.end(), scriptFailures.begin(), scriptFailures.end());
    return failures;
}

std::vector<RemovalFailure> Remover::purge(const std::vector<RemovalRecord>& records) const {
    std::vector<RemovalFailure> failures, scriptFailures;
    std::optional<std::string> workFolder;
    std::vector<std::string> commands;
    std::vector<Held> held;

    for (const auto& record : records) {
        const std::string& target = trashTarget(record);
        if (!existsOrIsLink(target)) continue;
        // Something else that took the name later is not ours to delete.
        if (record.identity &&
            !platform::Trash::stillHolds(target, fileIdentity(*record.identity), record.identity->origin))
            continue;
        std::error_code error;
        std::filesystem::remove_all(target, error);
        if (!error) {
            forgetTrashEntry(record);
            continue;
        }
        if (!record.carrier) {
            failures.push_back({record.original, error.message()});
            continue;
        }
        auto heldCarrier = holdOut(target, workFolder);
        if (!heldCarrier) {
            failures.push_back({record.original, heldCarrier.error().description});
            continue;
        }
        commands.push_back("/bin/rm -rf -- " + RootScript::quote(withoutTrailingSlash(*heldCarrier)));
        held.push_back({&record, target, *heldCarrier, {}});
    }

    if (!commands.empty()) {
        // Whatever the run says, what remains on disk decides.
        std::string script = std::string(RootScript::prelude) + joined(commands, "; ");
        privileged_->run(script, "Brightnook needs to delete protected items for good.");
        std::string protectedReason = platform::systemName() + " protects it: to delete it, empty the Trash from the " +
                                      platform::fileManagerName() + ".";
        for (const auto& entry : held) {
            if (existsOrIsLink(entry.held)) {
                if (platform::moveWithoutReplacing(entry.held, entry.trashed)) {
                    forgetTrashEntry(*entry.record);
                    scriptFailures.push_back({entry.record->original, unreachedTrashReason(entry.held)});
                    continue;
                }
                scriptFailures.push_back({entry.record->original, protectedReason});
            } else {
                forgetTrashEntry(*entry.record);
            }
            removeEmptyFolder(deletingLastComponent(entry.held));
        }
    }
    if (workFolder) removeEmptyFolder(*workFolder);
    failures.insert(failures.end(), scriptFailures.begin(), scriptFailures.end());
    return failures;
}

}  // namespace brightnook
