// Small file-system steps shared by the parts of the Remover.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/platform/Trash.h"
#include "core/removal/RemovalRecords.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brightnook::removal_detail {

// Something is at `path`, a symbolic link included (lstat).
bool existsOrIsLink(const std::string& path);

// Something is at `path` once symbolic links are followed (stat).
bool existsFollowingLinks(const std::string& path);

// The bytes the item occupies now, measured as it is about to move; `scanned`
// when it cannot be measured (gone, or a folder the user may not read).
std::int64_t sizeAtMove(const std::string& path, std::int64_t scanned);

// rmdir: removes an empty folder, leaves anything else alone.
void removeEmptyFolder(const std::string& path);

// `parts` joined with `separator`.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The number of characters (code points) of a path's clean form.
std::size_t characterCount(std::string_view text);

// What the user sees when a volume refuses to be written.
inline constexpr const char* readOnlyReason = "The volume is read-only.";

// True when the volume (or the mount) that holds `path`, or the nearest
// folder above it that exists, is read-only now.
bool onReadOnlyVolume(const std::string& path);

// The text of a system error, a read-only volume said plainly.
std::string reasonFor(std::error_code code);

// Why the item at `path` could not go to the Trash: as reasonFor(), and a
// volume that turned read-only before it had a Trash is said to be read-only.
std::string trashReason(std::error_code code, const std::string& path);

// A note kept beside our own state while an entry of a trash may be half made
// or half gone: which trash, the origin its info file names, and whether the
// entry is a carrier (an empty one is ours to drop) or an item. The note is
// locked while its process lives; what a killed process left, or what a
// read-only volume kept us from tidying, is settled by settleTrashNotes: an
// info file of ours whose entry is gone goes, and so does an empty carrier
// of ours with its info file. Never kept for the Trash override.
class TrashNote {
public:
    enum class Kind { item, carrier };
    TrashNote() = default;
    // `folder` is where notes are kept; no note when it cannot be written.
    TrashNote(const std::string& folder, Kind kind, const std::string& trash, const std::string& origin);
    TrashNote(TrashNote&& other) noexcept;
    TrashNote& operator=(TrashNote&& other) noexcept;
    TrashNote(const TrashNote&) = delete;
    TrashNote& operator=(const TrashNote&) = delete;
    ~TrashNote(); // the lock goes; the note stays unless done()

    // The entry is whole, or gone with its info file: the note goes. Its
    // folder stays for the next note (tidyTrashNotes takes it away).
    void done();

private:
    int fd_ = -1;
    std::string path_;
};

// The names in `folder` but "." and "..", none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);

// Where the notes of a run at `paths` are kept, beside the app's own state.
std::string trashNotesFolder(const SystemPaths& paths);

// The origins that notes in `folder` name which living processes hold: their
// entries are under way, theirs to finish.
std::set<std::string> originsUnderWay(const std::string& folder);

// The trashes that the notes in `folder` name which no living process holds.
std::set<std::string> trashesOfEndedNotes(const std::string& folder);

// Takes the notes' folder away when no note is left in it, and the app's
// own folder above it when that is left empty: at the end of an action.
void tidyTrashNotes(const std::string& folder);

// Whether an administrator script of ours is at work: it holds the folder of
// the notes `folder` shared while it runs (`keepnotes`), also once the app
// that started it is gone, and the carriers are its own until it ends.
bool scriptAtWork(const std::string& folder);

// Settles the notes in `folder` that no living process holds, but for those
// whose origin a living process has under way, and for carriers while a
// script is at work.
void settleTrashNotes(const std::string& folder);

// Identities as the Trash layer, the records and the administrator scripts know them.
platform::FileIdentity fileIdentity(const ItemIdentity& identity);
platform::FileIdentity fileIdentity(const TrashIdentity& identity);
ItemIdentity itemIdentity(const platform::FileIdentity& identity);
std::string scriptWord(const ItemIdentity& identity);
std::string scriptWord(const TrashIdentity& identity);

} // namespace brightnook::removal_detail
