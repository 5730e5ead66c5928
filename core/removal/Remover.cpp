/*
 * Moves items into the Trash on behalf of the removal engine, and supplies small helpers to the
 * engine's other parts. Normally it goes through the platform Trash, writing a TrashNote before
 * each move so that a process killed mid-move leaves a note for settleNotes to finish. When
 * `paths_.trashOverride` is set, it instead moves each item into a fresh UUID folder under the
 * override and keeps no notes. `trash` tidies the notes folder after each move, while
 * `trashKeepingNotesFolder` leaves that to its caller. `trashAt` works relative to an open folder
 * descriptor and refuses to move an entry whose device and inode are not the expected ones.
 */
#include "core/removal/Remover.h"

#include "core/foundation/DiskUsage.h"
#include "core/platform/Descriptor.h"
#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace removal_detail {

bool existsOrIsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool existsFollowingLinks(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// When the item is gone, or is a folder that cannot be read and entered, the size measured earlier
// stands; otherwise the allocated size is measured anew.
std::int64_t sizeAtMove(const std::string& path, std::int64_t scanned) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return scanned;
    if (S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK | X_OK) != 0) return scanned;
    return DiskUsage::allocatedSize(path);
}

// rmdir fails on a folder that still holds anything, so only an empty folder goes, and a failure
// is ignored.
void removeEmptyFolder(const std::string& path) { ::rmdir(path.c_str()); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Counts every byte that is not a UTF-8 continuation byte, so "é" (two bytes) counts as 1.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

platform::FileIdentity fileIdentity(const ItemIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

// The Trash's recorded origin is dropped; only device, inode and birth carry over.
platform::FileIdentity fileIdentity(const TrashIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

ItemIdentity itemIdentity(const platform::FileIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

std::string scriptWord(const ItemIdentity& identity) {
    return RootScript::identityWord(identity.device, identity.inode, identity.birth);
}

std::string scriptWord(const TrashIdentity& identity) {
    return RootScript::identityWord(identity.device, identity.inode, identity.birth);
}

} // namespace removal_detail

using namespace removal_detail;

Remover::Remover(SystemPaths paths, std::shared_ptr<const PrivilegedRunner> privileged, RemoverEnvironment environment)
    : paths_(std::move(paths)), privileged_(std::move(privileged)), environment_(std::move(environment)) {}

// An injected check, when the environment provides one, replaces the access() test.
bool Remover::canWrite(const std::string& path) const {
    if (environment_.canWrite) return environment_.canWrite(path);
    return ::access(path.c_str(), W_OK) == 0;
}

// An empty homeTrash in the environment means the current user's own Trash.
std::string Remover::homeTrash() const {
    return environment_.homeTrash.empty() ? platform::Trash::homeTrashOfCurrentUser() : environment_.homeTrash;
}

std::string Remover::notesFolder() const { return trashNotesFolder(paths_); }

void Remover::settleNotes() const {
    // With an override there are no notes to settle or tidy.
    if (paths_.trashOverride) return;
    settleTrashNotes(notesFolder());
    tidyTrashNotes(notesFolder());
}

Outcome<TrashedLocation> Remover::trash(const std::string& path) const {
    auto moved = trashKeepingNotesFolder(path);
    if (!paths_.trashOverride) tidyTrashNotes(notesFolder());
    return moved;
}

Outcome<TrashedLocation> Remover::trashKeepingNotesFolder(const std::string& path) const {
    if (!paths_.trashOverride) {
        std::error_code error;
        const platform::Trash trashes(homeTrash());
        // Its info file comes first: a kill before the item follows leaves a
        // note that settles it.
        TrashNote note;
        // A note is written only when the plan succeeds and its place is ready; otherwise the move
        // goes ahead with a default-constructed note.
        if (auto planned = trashes.plan(path, error); planned && planned->place.ready)
            note = TrashNote(notesFolder(), TrashNote::Kind::item, planned->place.folder, planned->origin);
        auto moved = trashes.moveToTrash(path, error);
        // Called whatever the move's outcome, before any return.
        note.done();
        if (!moved) return RemovalError{trashReason(error, path), error};
        return TrashedLocation{
            moved->location,
            TrashIdentity{moved->identity.device, moved->identity.inode, moved->identity.birth, moved->origin}};
    }
    // Sandbox behaviour: every item gets a UUID folder of its own, so equal names
    // never collide. The folder stays when the move fails.
    std::string folder = appendingPath(*paths_.trashOverride, RootScript::freshUUID());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return RemovalError::fromCode(error);
    std::string destination = appendingPath(folder, lastComponent(path));
    if (auto moveError = platform::moveWithoutReplacing(path, destination))
        return RemovalError{reasonFor(moveError), moveError};
    auto identity = platform::identityOf(destination);
    // identityOf may leave errno at 0, in which case EIO is reported instead.
    if (!identity) return RemovalError::fromCode({errno ? errno : EIO, std::generic_category()});
    return TrashedLocation{destination, TrashIdentity{identity->device, identity->inode, identity->birth, {}}};
}

Outcome<TrashedLocation> Remover::trashAt(int folder, const std::string& name, const std::string& origin,
                                          const ItemIdentity& expected) const {
    // A mismatch of identity is reported as the Trash's "not a real folder" error.
    const auto another = [] {
        const std::error_code code = platform::TrashErrc::notRealFolder;
        return RemovalError{code.message(), code};
    };
    // Only device and inode are compared; the expected birth time is not checked here.
    const auto isExpected = [&](const struct stat& st) {
        return static_cast<std::uint64_t>(st.st_dev) == expected.device &&
            static_cast<std::uint64_t>(st.st_ino) == expected.inode;
    };
    if (!paths_.trashOverride) {
        std::error_code error;
        const platform::Trash trashes(homeTrash());
        // Its info file comes first: a kill before the item follows leaves a
        // note that settles it.
        // Its trash is found from the open folder, so that an item deeper than
        // PATH_MAX gets its note too.
        TrashNote note;
        // The place is looked up from the open folder and the origin's parent path.
        if (auto place = trashes.placeFor(folder, deletingLastComponent(origin), error); place && place->ready)
            note = TrashNote(notesFolder(), TrashNote::Kind::item, place->folder, origin);
        // Clears any error left by placeFor so that it cannot colour the move's result.
        error.clear();
        auto moved = trashes.moveToTrashAt(folder, name, origin, fileIdentity(expected), error);
        note.done();
        if (!moved) return RemovalError{trashReason(error, origin), error};
        return TrashedLocation{
            moved->location,
            TrashIdentity{moved->identity.device, moved->identity.inode, moved->identity.birth, moved->origin}};
    }
    // Sandbox behaviour, as trash() has it: a UUID folder of its own, which
    // stays when the move fails.
    const std::string into = appendingPath(*paths_.trashOverride, RootScript::freshUUID());
    std::error_code error;
    std::filesystem::create_directories(into, error);
    if (error) return RemovalError{reasonFor(error), error};
    // A path-only descriptor to serve the *at calls; O_NOFOLLOW makes a link in place of the
    // folder fail to open.
    const platform::Descriptor intoFolder(::open(into.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!intoFolder) {
        const std::error_code code{errno, std::generic_category()};
        return RemovalError{reasonFor(code), code};
    }
    struct stat now {};
    // Checked before the move, so that a different entry that has since taken the name stays where
    // it is.
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !isExpected(now)) return another();
    if (auto moveError = platform::moveWithoutReplacingAt(folder, name, intoFolder.get(), name))
        return RemovalError{reasonFor(moveError), moveError};
    struct stat arrived {};
    // Checked again after the move, because the name may have changed hands between the two steps.
    if (::fstatat(intoFolder.get(), name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 || !isExpected(arrived)) {
        // Another entry took the name between the check and the move: back it goes.
        (void)platform::moveWithoutReplacingAt(intoFolder.get(), name, folder, name);
        return another();
    }
    const std::string location = appendingPath(into, name);
    // Only the birth time comes from this path lookup, and it is 0 when none can be read.
    const auto identity = platform::identityOf(location);
    return TrashedLocation{location,
                           TrashIdentity{static_cast<std::uint64_t>(arrived.st_dev),
                                         static_cast<std::uint64_t>(arrived.st_ino),
                                         identity ? identity->birth : 0,
                                         {}}};
}

// A path that stat cannot reach needs no privileges. Otherwise the item needs them if its parent
// folder is not writable, or if it is a folder that is not writable itself.
bool Remover::needsPrivileges(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!canWrite(cleanPath(deletingLastComponent(path)))) return true;
    // Moving a folder to another parent rewrites its own ".." entry, so the folder itself must be
    // writable too.
    if (S_ISDIR(st.st_mode) && !canWrite(path)) return true;
    return false;
}

} // namespace brightnook
