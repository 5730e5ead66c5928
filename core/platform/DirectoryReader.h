// Bulk reading of one folder's entries with their attributes, for the disk
// walker: names (raw bytes, never re-encoded), kind, identity, link count,
// allocated and logical size, times, and whether an entry is the root of
// another mounted volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brightnook::platform {

struct DirectoryEntry {
    enum class Type : std::uint8_t { regularFile, folder, other };

    std::string name; // raw bytes as the file system gave them
    Type type = Type::other;
    std::int64_t created = 0; // whole seconds since 1970; 0 when not reported
    std::int64_t modified = 0;
    std::uint32_t flags = 0;  // no file flags on this system: always 0
    std::uint64_t fileID = 0; // inode number, unique only on its device
    std::uint64_t device = 0; // the device the entry itself is on
    bool otherVolume = false; // a folder that is the root of another mounted volume
    std::uint32_t links = 1;
    std::int64_t allocated = 0; // bytes
    std::int64_t logical = 0;   // data length of a regular file; 0 otherwise
};

// An open folder that its subfolders are opened relative to, so reading a
// deep tree never resolves long paths again and again. Closed when the last
// holder lets go.
class FolderHandle final {
public:
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads one folder at a time through a buffer that lives as long as the
// reader, so a worker thread allocates it once. Not thread-safe: one reader
// per thread.
class DirectoryReader final {
public:
    static constexpr std::size_t bufferSize = 262144;

    DirectoryReader();
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // Opens a folder for reading (closing any folder still open). False when
    // it cannot be opened as a folder. With `followLink` false, a symbolic
    // link at the last component is refused rather than followed.
    bool open(const std::string& path, bool followLink = true);
    // Opens the subfolder `name` of an open folder, never following a
    // symbolic link there. When no more descriptors are to be had, falls back
    // to `path` (the same folder's full path).
    bool open(const FolderHandle& parent, const std::string& name, const std::string& path);

    // Hands the open folder over for opening its subfolders; the reader is
    // then closed. Null when no folder is open.
    std::shared_ptr<FolderHandle> keepOpen();

    // Reads the next batch of entries into `entries` (replacing its content;
    // its storage is reused). "." and "..", and entries whose attributes
    // cannot be read (one that vanished meanwhile, say), are left out, so a
    // batch may be empty although more follow. False at the end of the folder
    // or when reading failed; `entries` is then empty. `beat` (may be null) is
    // called once per entry whose attributes are read, so that a watcher sees
    // progress while a slow file system answers.
    bool nextBatch(std::vector<DirectoryEntry>& entries, void (*beat)(void*) = nullptr, void* context = nullptr);

    void close();

private:
    bool opened();

    int fd_ = -1;
    std::uint64_t device_ = 0; // the open folder's own volume
    std::unique_ptr<unsigned char[]> buffer_;
};

} // namespace brightnook::platform
