// The desktop's Trash (freedesktop.org Trash): one home trash for the volume
// that holds the user's data folder, and one trash per other volume at its top
// folder. Every item enters with an info file that names where it came from,
// so the desktop's own tools list it and can put it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brightnook::platform {

// Which item an entry is. Inode numbers are reused once an item is deleted, so
// the birth time (where the file system keeps one) tells a newcomer apart.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birth = 0; // nanoseconds since 1970; 0 when unknown
    bool operator==(const FileIdentity&) const = default;
    // Same device and inode, and the same birth where both know it.
    bool sameItem(const FileIdentity& other) const {
        return device == other.device && inode == other.inode &&
            (birth == 0 || other.birth == 0 || birth == other.birth);
    }
};

// The identity of the entry at `path` itself (a symbolic link is not followed).
std::optional<FileIdentity> identityOf(const std::string& path);

// What the Trash knows of one item it took in.
struct TrashedItem {
    std::string location;  // <trash>/files/NAME, the item's place now
    std::string infoFile;  // <trash>/info/NAME.trashinfo
    std::string origin;    // the absolute path its info file names
    FileIdentity identity; // of the item, taken in the Trash
    bool operator==(const TrashedItem&) const = default;
};

// Errors of our own beside the system's errno values.
enum class TrashErrc {
    noTrash = 1,   // the item's volume has no trash we may use
    notAnItem,     // the path names no item that can go to the Trash ("/", empty)
    noFreeName,    // every candidate name in the trash was taken
    mountInside,   // another volume is mounted somewhere inside the item
    mountPoint,    // the item is itself where a volume is mounted
    foreignTrash,  // the volume's trash folder is not the user's own
    notRealFolder, // a folder on the way is a link or no folder at all
    crossMount,    // the item and its destination lie on different mounts (EXDEV)
    exposedTrash,  // others may replace the volume's trash folder (its top folder is theirs to write)
};
const std::error_category& trashCategory();
std::error_code make_error_code(TrashErrc);

// Renames `from` to `to` on the same volume without ever replacing what is at
// `to` (EEXIST then) and without ever copying (TrashErrc::crossMount across
// mounts, bind mounts of one volume included).
std::error_code moveWithoutReplacing(const std::string& from, const std::string& to);

// The same between open folders: the entry `from` of `fromFolder` goes to
// `to` in `toFolder`, never replacing and never copying.
std::error_code moveWithoutReplacingAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// `name` cut to at most `limit` bytes, never inside a UTF-8 sequence (a name
// that is not UTF-8 is cut where it stands): the rule for every name we make
// in a trash or a work folder.
std::string shortenedName(std::string_view name, std::size_t limit);

// The path with every link resolved (realpath); nothing when it cannot be.
std::optional<std::string> resolvedPath(const std::string& path);

// The trash that takes the items of one volume.
struct TrashPlace {
    std::string folder;             // holds files/ and info/
    std::optional<std::string> top; // the volume's top folder, for a trash kept there
    bool ready = true;              // false: $top/.Trash-$uid is not there and only
                                    // the administrator can make it
    bool operator==(const TrashPlace&) const = default;
};

// What moving one item to the Trash takes: checked, nothing moved yet.
struct TrashPlan {
    TrashPlace place;
    std::string origin;  // the item's resolved path, which its info file names
    FileIdentity item;   // the item at `origin`
    FileIdentity folder; // the resolved folder that holds it
};

// The folder as the file system resolves it (an absolute path without ".."),
// opened name by name without following any link below "/": a component that
// is a link or no folder, or a path that is not so resolved, fails with
// TrashErrc::notRealFolder. With `makeMissing`, missing folders are made (mode
// 0777 less the umask) on the way; a path refused outright makes none. A
// descriptor (O_PATH) to close, or -1 with `error` set.
int openRealFolder(const std::string& path, bool makeMissing, std::error_code& error);

class Trash final {
public:
    // A trash set up as the home trash: `homeTrash` holds files/ and info/.
    explicit Trash(std::string homeTrash);

    // $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when the variable is unset,
    // empty or not an absolute path. Read anew on every call.
    static std::string homeTrashOfCurrentUser();
    static Trash ofCurrentUser() { return Trash(homeTrashOfCurrentUser()); }

    const std::string& homeTrash() const { return homeTrash_; }

    // Moves the item to the trash of its volume: reserves info/NAME.trashinfo by
    // exclusive create, then moves the item to files/NAME without replacing anything
    // (NAME.2, NAME.3 ... on a collision). Never copies: an item on a volume without
    // a usable trash fails with TrashErrc::noTrash. On failure nothing is left behind.
    std::optional<TrashedItem> moveToTrash(const std::string& path, std::error_code& error) const;

    // Moves the entry `name` of the open folder `folder` to the trash of its
    // volume, only while it is the item `expected`: compared on the open
    // folder right before the move (a link at `name` is never followed), so
    // whatever happens to the names above the folder, only that item moves.
    // An item found to be another once in the trash goes back at once. A
    // different item, before or after, fails with TrashErrc::notRealFolder.
    // `origin` is the item's absolute path without links, which its info
    // file names. Otherwise as moveToTrash().
    std::optional<TrashedItem> moveToTrashAt(int folder, const std::string& name, const std::string& origin,
                                             const FileIdentity& expected, std::error_code& error) const;

    // Checks that the item may go to the Trash and finds the trash of its volume,
    // making it when the user may (the home trash, $top/.Trash/$uid, or
    // $top/.Trash-$uid); refuses an item that is a mount point or holds one, and a
    // trash folder that is not the user's own. Moves nothing.
    std::optional<TrashPlan> plan(const std::string& path, std::error_code& error) const;

    // The trash that takes the entries of the open folder `folder`, whose path
    // without links is `parent`: the one plan() finds for them, made when the
    // user may make it, found from the open folder (so also for a folder past
    // PATH_MAX on the home trash's volume). Moves nothing.
    std::optional<TrashPlace> placeFor(int folder, const std::string& parent, std::error_code& error) const;

    // The info file of an item from `origin` kept in `place`.
    static std::string infoText(const TrashPlace& place, const std::string& origin);

    // NAME for the n-th attempt (NAME, NAME.2, NAME.3 ...), short enough that
    // NAME.trashinfo fits in one file name.
    static std::string candidateName(const std::string& name, int attempt);

    // Reserves files/NAME in a ready trash as a new, empty, private folder, with
    // its info file naming `origin` written first: a place that an administrator
    // script fills. The name is the first free candidate for `name`.
    std::optional<TrashedItem> reserveFolder(const TrashPlace& place, const std::string& name,
                                             const std::string& origin, std::error_code& error) const;

    // Moves the item at `location` to `destination` without replacing anything,
    // making missing folders above `destination` and never following a link on
    // the way to either. The info file is left to forget().
    static std::error_code putBack(const std::string& location, const std::string& destination);

    // The info file that belongs to an item at `location` when `location` lies in
    // the files/ folder of a trash; nullopt otherwise.
    static std::optional<std::string> infoFileFor(const std::string& location);

    // The absolute path that the info file of `location` names, percent-decoded;
    // nullopt when there is no readable, well-formed info file.
    static std::optional<std::string> originOf(const std::string& location);

    // True when `location` still holds exactly the item the Trash took in: the same
    // identity, and, where the Trash keeps one, an info file that still names
    // `origin`. An item that merely took the name later fails this.
    static bool stillHolds(const std::string& location, const FileIdentity& identity, const std::string& origin);

    // The item at `location` has left the Trash for good: removes its info file
    // when that still names `origin` (leaves any other file alone).
    static void forget(const std::string& location, const std::string& origin);

    // Percent-encoding of raw path bytes as the info files hold them, and back.
    static std::string encodePath(const std::string& path);
    static std::optional<std::string> decodePath(const std::string& text);

private:
    std::string homeTrash_;
};

} // namespace brightnook::platform

template <>
struct std::is_error_code_enum<brightnook::platform::TrashErrc> : std::true_type {};
