// The values the duplicate engine hands to its callers: one copy of a file,
// the ranked copies of one content, and one progress report of a search.
// Plain values: no open file, lock or engine reference, copied freely between
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brightnook {

// What the file system said of a file on the descriptor its content was read
// through, right after the read: which file it was, its size, and when its
// content (modified) and its inode (changed) last changed, to the nanosecond,
// as they stand (0 and negative times included). A rewrite that restores the
// modification time still moves the change time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t links = 0; // names of the file; a new name moves the change time too

    bool operator==(const FileStamp&) const = default;
};

struct DuplicateFile {
    std::string url;                      // the walked path
    std::int64_t size = 0;                // logical bytes; equal for every copy of a group
    std::int64_t reclaimable = 0;         // bytes its removal frees: private size, else allocated
    std::optional<std::int64_t> created;  // whole seconds since 1970
    std::optional<std::int64_t> modified; // whole seconds since 1970
    std::optional<std::string> project;   // the application whose project or library holds it

    // Which file the search read at `url` (0 and 0 when unknown). Moving a copy
    // checks them, so a file that took the name later is left alone. They are
    // no part of equality: a copy is the same copy whatever inode holds it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The file as it was when its content was hashed; a copy is moved only
    // while its file and a kept copy's still match theirs. No part of
    // equality either.
    std::optional<FileStamp> stamp;

    const std::string& id() const { return url; }
    // The last path component.
    std::string name() const;

    // The six fields above, in order; device, inode and stamp are left out.
    bool operator==(const DuplicateFile& other) const;
};

struct DuplicateGroup {
    std::string id;                   // SHA-256 of the content, 64 lowercase hex digits
    std::vector<DuplicateFile> files; // in keeper-rank order: the first is kept by default

    // Of the first file; a group is never asked these while empty.
    std::int64_t size() const { return files.front().size; }
    std::string name() const { return files.front().name(); }
    const DuplicateFile& keeper() const { return files.front(); }
    // The files after the first that lie in no project, in order; empty for
    // fewer than two files.
    std::vector<DuplicateFile> suggested() const;
    std::int64_t suggestedReclaimable() const;

    bool operator==(const DuplicateGroup&) const = default;
};

// One progress report of a search: DuplicateFinder::Stage.
// While the tree is walked: the walker's report, passed on unchanged.
struct DuplicateLooking {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::string folder; // empty in the walker's last report
    bool operator==(const DuplicateLooking&) const = default;
};
// While contents are compared: bytes settled so far and in all, and the full
// path of the file just read, or the name of the first file of a set settled
// without a full read. Reports come from several threads, so a later one may
// carry a smaller `done`; the count behind them only grows and never passes
// `total`.
struct DuplicateComparing {
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string file;
    bool operator==(const DuplicateComparing&) const = default;
};
using DuplicateStage = std::variant<DuplicateLooking, DuplicateComparing>;

} // namespace brightnook

template <>
struct std::hash<brightnook::DuplicateFile> {
    std::size_t operator()(const brightnook::DuplicateFile& file) const noexcept;
};
template <>
struct std::hash<brightnook::DuplicateGroup> {
    std::size_t operator()(const brightnook::DuplicateGroup& group) const noexcept;
};
