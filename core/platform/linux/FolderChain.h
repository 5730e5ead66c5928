// The chain of open folders from the top of a tree down to the folder being
// worked on, shared by the tree walk and the tree removal. Every folder is
// opened relative to the one holding it, never following a symbolic link, so
// the depth of a tree and the length of its paths do not matter. Only a
// bounded number of descriptors stay open: a folder whose descriptor was let
// go is opened again through ".." of its subfolder (checked by identity) or,
// failing that, name by name from the nearest open folder above it.
// Here too: opening a folder by a path of any length, in steps.
#pragma once

#include "core/platform/DirectoryReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace brightnook::platform::detail {

std::uint64_t deviceOf(const struct statx& status);
// True when the item is the root of a mount (known only where the system
// reports the attribute).
bool isMountRoot(const struct statx& status);
// The attributes of an item as DirectoryEntry gives them (the name aside);
// `otherVolume` is left to the caller.
void describe(const struct statx& status, DirectoryEntry& entry);

// statx relative to `at`, never following a link at `name` nor triggering an
// automount there; retried on EINTR. 0 or an errno value.
int statusAt(int at, const char* name, unsigned mask, struct statx& status);

// How openPath reaches what a path names.
struct PathSteps {
    // One name at a time, rather than the whole path with one call (or, when
    // it is too long for one, in pieces that each fit).
    bool nameByName = false;
    // The flags (O_CLOEXEC is always added) for every step on the way, and for
    // the last one. O_NOFOLLOW refuses a link that ends a step: with
    // `nameByName`, that is a link anywhere on the way.
    int wayFlags = O_PATH | O_DIRECTORY;
    int lastFlags = O_PATH | O_DIRECTORY;
    // With `nameByName`, a missing folder on the way is made (mode 0777 less
    // the umask) and entered.
    bool makeMissing = false;
    // Where a relative path starts: the working folder, or an open folder
    // (which openPath never closes).
    int from = AT_FDCWD;
    // The mode of a file the last step creates (O_CREAT in `lastFlags`).
    mode_t mode = 0;
};

// Opens `path` (from `steps.from` when it is relative) as `steps` say.
// A path too long for one call (past PATH_MAX) is opened in steps, each
// relative to the folder the one before reached. A descriptor, or -1 with
// errno set: ENAMETOOLONG when one name is longer than a step may be.
int openPath(const std::string& path, const PathSteps& steps);

// The folder holding the item `path` names (opened as a path, its own
// components resolved as usual, long paths in pieces) and the item's name
// in it. A path whose last component is "/", "." or ".." has no such name:
// with `wholePathAllowed` the folder itself is opened and the name is ".";
// otherwise `error` is EBUSY for "/" (a mount root) and EINVAL for the others.
struct TopItem {
    TopItem() = default;
    ~TopItem();
    TopItem(const TopItem&) = delete;
    TopItem& operator=(const TopItem&) = delete;

    int parent = -1;
    std::string name;
    std::error_code error;
};
void openTop(const std::string& path, TopItem& top, bool wholePathAllowed);

// The record layout getdents64 fills in.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// False for what a listing holds that names no entry: "", "." and "..".
inline bool isListedName(const char* name) {
    return name[0] != '\0' && !(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')));
}

// The names in one folder ("." and ".." left out) with the type getdents64
// reports (DT_UNKNOWN when the file system does not say).
struct Name {
    std::string name;
    unsigned char type = 0;
};

class FolderChain final {
public:
    struct Folder {
        std::string name; // in the folder above (or the top's parent)
        int fd = -1;      // -1 while let go
        std::uint64_t device = 0, inode = 0;
        std::vector<std::string> pending; // subfolders still to be entered
        std::size_t next = 0;             // the first of them not entered yet
        bool keep = false;                // something inside stays, so the folder stays
    };

    // `base` is the folder holding the top of the tree; it stays open (and
    // owned by the caller) for as long as the chain is used.
    explicit FolderChain(int base, std::size_t maximumOpen = 32);
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    bool empty() const { return folders_.empty(); }
    Folder& back() { return folders_.back(); }

    // Opens the subfolder `name` of the last folder (of the base when the
    // chain is empty) and appends it. EBUSY, with nothing appended, when the
    // folder opened lies on another device than `volume` or is a mount root
    // (unless `mountRootAllowed`); otherwise the error of opening it.
    std::error_code enter(const std::string& name, std::uint64_t volume, bool mountRootAllowed = false);
    // Drops the last folder, keeping the one above it open when it can.
    void leave();

    // The descriptor of the last folder, opened again when it was let go;
    // -1 (errno set) when that failed.
    int fd();
    // The descriptor of the folder holding the last folder (the base for
    // the top), opened again when it was let go; -1 (errno set) on failure.
    int parentFd();

    // Every name in the last folder. False (errno set) when reading failed.
    bool list(std::vector<Name>& names);

private:
    int reopen(std::size_t index);
    void letGoOfOne(std::size_t except);
    int openHere(int at, const char* name);

    int base_;
    std::size_t maximumOpen_;
    std::size_t open_ = 0;   // folders holding a descriptor
    std::size_t lowest_ = 0; // no folder below this index holds one
    std::vector<Folder> folders_;
    std::unique_ptr<unsigned char[]> buffer_;
};

} // namespace brightnook::platform::detail
