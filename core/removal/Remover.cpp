#include "core/removal/Remover.h"

#include "core/foundation/DiskUsage.h"
#include "core/platform/Trash.h"
#include "core/removal/RemoverSupport.h"
#include "core/removal/RootScript.h"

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

std::int64_t sizeAtMove(const std::string& path, std::int64_t scanned) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return scanned;
    if (S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK | X_OK) != 0) return scanned;
    return DiskUsage::allocatedSize(path);
}

void removeEmptyFolder(const std::string& path) { ::rmdir(path.c_str()); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

platform::FileIdentity fileIdentity(const ItemIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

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

bool Remover::canWrite(const std::string& path) const {
    if (environment_.canWrite) return environment_.canWrite(path);
    return ::access(path.c_str(), W_OK) == 0;
}

std::string Remover::homeTrash() const {
    return environment_.homeTrash.empty() ? platform::Trash::homeTrashOfCurrentUser() : environment_.homeTrash;
}

std::string Remover::notesFolder() const { return trashNotesFolder(paths_); }

void Remover::settleNotes() const {
    if (!paths_.trashOverride) settleTrashNotes(notesFolder());
}

Outcome<TrashedLocation> Remover::trash(const std::string& path) const {
    if (!paths_.trashOverride) {
        std::error_code error;
        const platform::Trash trashes(homeTrash());
        // Its info file comes first: a kill before the item follows leaves a
        // note that settles it.
        TrashNote note;
        if (auto planned = trashes.plan(path, error); planned && planned->place.ready)
            note = TrashNote(notesFolder(), TrashNote::Kind::item, planned->place.folder, planned->origin);
        auto moved = trashes.moveToTrash(path, error);
        note.done();
        if (!moved) return RemovalError{reasonFor(error), error};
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
    if (!identity) return RemovalError::fromCode({errno ? errno : EIO, std::generic_category()});
    return TrashedLocation{destination, TrashIdentity{identity->device, identity->inode, identity->birth, {}}};
}

bool Remover::needsPrivileges(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!canWrite(cleanPath(deletingLastComponent(path)))) return true;
    if (S_ISDIR(st.st_mode) && !canWrite(path)) return true;
    return false;
}

} // namespace brightnook
