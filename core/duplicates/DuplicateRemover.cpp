#include "core/duplicates/DuplicateRemover.h"

#include "core/platform/Descriptor.h"
#include "core/platform/Trash.h"

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace brightnook {

namespace {

// The folder that holds a copy, open, with the copy's name in it and the path
// without links that its Trash info file names.
struct Holder {
    platform::Descriptor folder;
    std::string name;
    std::string origin;
};

// Opens the folder that holds `path` name by name without following any link
// on the way, so that what is checked there and what moves from there is one
// and the same entry, whatever happens to the names above it meanwhile; paths
// past PATH_MAX too. A folder above reached through a link (a home folder
// moved to another disk) is taken as it resolves only for a copy known by its
// device and inode (`identified`), which every step compares.
bool openHolder(const std::string& path, bool identified, Holder& holder) {
    const std::string clean = cleanPath(path);
    holder.name = lastComponent(clean);
    if (clean.empty() || clean[0] != '/' || holder.name.empty()) return false;
    const std::string parent = deletingLastComponent(clean);
    std::error_code error;
    holder.folder.reset(platform::openRealFolder(parent, false, error));
    if (holder.folder) {
        holder.origin = clean;
        return true;
    }
    if (!identified || error != platform::TrashErrc::notRealFolder) return false;
    const auto resolved = platform::resolvedPath(parent);
    if (!resolved) return false;
    holder.folder.reset(platform::openRealFolder(*resolved, false, error));
    holder.origin = appendingPath(*resolved, holder.name);
    return static_cast<bool>(holder.folder);
}

bool isIdentified(const DuplicateFile& file) { return file.stamp || file.inode != 0; }

// Whether `status` (of the entry itself, never of a link's target) is the
// copy as the search saw it.
bool matches(const DuplicateFile& file, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return false;
    if (status.st_size != file.size) return false;
    if (file.stamp) {
        // The very file that was hashed, unchanged to the nanosecond: its
        // change time moves on any write, also one that restores the
        // modification time afterwards.
        const FileStamp& stamp = *file.stamp;
        return static_cast<std::uint64_t>(status.st_dev) == stamp.device &&
            static_cast<std::uint64_t>(status.st_ino) == stamp.inode && status.st_size == stamp.size &&
            status.st_mtim.tv_sec == stamp.modifiedSeconds && status.st_mtim.tv_nsec == stamp.modifiedNanoseconds &&
            status.st_ctim.tv_sec == stamp.changedSeconds && status.st_ctim.tv_nsec == stamp.changedNanoseconds;
    }
    if (file.modified && *file.modified != static_cast<std::int64_t>(status.st_mtim.tv_sec)) return false;
    // Another file put at the same path with the same size and time is still
    // another file.
    if (file.inode != 0 &&
        (static_cast<std::uint64_t>(status.st_dev) != file.device ||
         static_cast<std::uint64_t>(status.st_ino) != file.inode))
        return false;
    return true;
}

bool entryStatus(const Holder& holder, struct stat& status) {
    return ::fstatat(holder.folder.get(), holder.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// What became of one chosen copy.
struct Move {
    std::optional<TrashedLocation> moved;
    std::string failure; // when not moved
};

} // namespace

// Only moves to the Trash are made, which never ask for a password: the
// removal engine needs no administrator runner for them.
DuplicateRemover::DuplicateRemover(SystemPaths paths, RemoverEnvironment environment)
    : remover_(std::move(paths), nullptr, std::move(environment)) {}

bool DuplicateRemover::isIntact(const DuplicateFile& file) {
    Holder holder;
    struct stat status {};
    return openHolder(file.url, isIdentified(file), holder) && entryStatus(holder, status) && matches(file, status);
}

namespace {

// Moves the chosen copy from its open folder, checked there right before the
// move: the entry that moves is the one checked, never what a name on its
// path leads to by then.
Move moveChecked(const DuplicateFile& file, const Remover& remover) {
    Holder holder;
    struct stat status {};
    if (!openHolder(file.url, isIdentified(file), holder) || !entryStatus(holder, status) || !matches(file, status))
        return {std::nullopt, DuplicateRemover::changedAfterSearch};
    auto moved = remover.trashAt(
        holder.folder.get(), holder.name, holder.origin,
        ItemIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), 0});
    if (moved) return {*moved, {}};
    // A move refused because the entry turned out to be another is a change.
    struct stat now {};
    if (!entryStatus(holder, now) || !matches(file, now) || now.st_ino != status.st_ino || now.st_dev != status.st_dev)
        return {std::nullopt, DuplicateRemover::changedAfterSearch};
    return {std::nullopt, moved.error().description};
}

} // namespace

RemovalReport DuplicateRemover::remove(const std::vector<Choice>& choices, const RecordHandler& onRemoved) const {
    // What a run that was cut short left half made goes first.
    remover_.settleNotes();
    RemovalReport report;
    for (const auto& choice : choices) {
        std::set<std::string> chosen;
        for (const auto& file : choice.files) chosen.insert(file.url);
        // Another copy must still be as the search saw it right before each
        // move, not only before the first: one rewritten while the others
        // move keeps the rest where they are.
        const auto otherIntact = [&] {
            for (const auto& file : choice.group.files)
                if (!chosen.count(file.url) && isIntact(file)) return true;
            return false;
        };
        for (const auto& file : choice.files) {
            if (!otherIntact()) {
                // A chosen copy that changed itself is told so, not blamed on the others.
                report.failures.push_back({file.url, isIntact(file) ? noOtherCopyLeft : changedAfterSearch});
                continue;
            }
            const Move move = moveChecked(file, remover_);
            if (!move.moved) {
                report.failures.push_back({file.url, move.failure});
                continue;
            }
            RemovalRecord record{file.url,     move.moved->location, file.reclaimable,
                                 std::nullopt, move.moved->identity, std::nullopt};
            report.records.push_back(record);
            if (onRemoved) onRemoved(record);
        }
    }
    // The notes of the moves are done with.
    remover_.settleNotes();
    return report;
}

} // namespace brightnook
