/*
 * Opens a folder by path or by name under a kept-open parent, then reads its entries in batches
 * straight from getdents64 into one reused buffer, asking statx about each name relative to the
 * folder's descriptor. opened() records the folder's device so that nextBatch can mark subfolders
 * on another volume. keepOpen hands the descriptor to a shared FolderHandle so that children can
 * be opened relative to it; after that the reader holds nothing and nextBatch returns false. Call
 * open before nextBatch; nextBatch returns false once a read yields nothing or fails.
 */
#include "core/platform/DirectoryReader.h"

#include "core/platform/linux/FolderChain.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brightnook::platform {

namespace {

// The fields asked of statx for each entry in nextBatch.
constexpr unsigned kWanted =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME;

// Retries only when a signal interrupts openat; any other failure returns -1 with errno set.
int openFolderAt(int at, const char* path, int extra) {
    int fd;
    do {
        fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

DirectoryReader::DirectoryReader() : buffer_(new unsigned char[bufferSize]) {}

DirectoryReader::~DirectoryReader() { close(); }

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

bool DirectoryReader::open(const std::string& path, bool followLink) {
    close();
    // Links on the way are followed; only the last name's may be refused.
    detail::PathSteps steps;
    steps.lastFlags = O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW);
    fd_ = detail::openPath(path, steps);
    return opened();
}

// Opening by name under the parent's descriptor does not walk the full path again; only when
// descriptors or memory run short is the full path tried, its last link not followed.
bool DirectoryReader::open(const FolderHandle& parent, const std::string& name, const std::string& path) {
    close();
    fd_ = openFolderAt(parent.fd(), name.c_str(), O_NOFOLLOW);
    if (fd_ < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return open(path, false);
    return opened();
}

// On success records the folder's device for nextBatch; on failure closes, so fd_ is -1
// afterwards.
bool DirectoryReader::opened() {
    if (fd_ < 0) return false;
    struct statx st {};
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) {
        close();
        return false;
    }
    device_ = detail::deviceOf(st);
    return true;
}

// Ownership of the descriptor moves to the handle, and the reader closes nothing afterwards.
std::shared_ptr<FolderHandle> DirectoryReader::keepOpen() {
    if (fd_ < 0) return nullptr;
    auto handle = std::make_shared<FolderHandle>(fd_);
    fd_ = -1;
    return handle;
}

void DirectoryReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool DirectoryReader::nextBatch(std::vector<DirectoryEntry>& entries, void (*beat)(void*), void* context) {
    std::size_t count = 0;
    // Keep the vector's elements (and their name storage) for reuse; only the
    // first `count` are this batch's entries.
    auto finish = [&](bool more) {
        entries.resize(count);
        return more;
    };
    if (fd_ < 0) return finish(false);

    long got;
    do {
        got = ::syscall(SYS_getdents64, fd_, buffer_.get(), bufferSize);
    } while (got < 0 && errno == EINTR);
    // Zero means the end of the folder, negative an error; both end the batches.
    if (got <= 0) return finish(false);

    for (long offset = 0; offset < got;) {
        const auto* record = reinterpret_cast<const detail::LinuxDirent64*>(buffer_.get() + offset);
        // A record's length includes padding, so offset jumps to the next record.
        offset += record->d_reclen;
        if (record->d_reclen == 0) break; // never trust a record that does not advance
        const char* name = record->d_name;
        if (!detail::isListedName(name)) continue;

        struct statx st {};
        const int rc = ::statx(fd_, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kWanted, &st);
        if (beat) beat(context);
        if (rc != 0) continue; // vanished or unreadable: left out

        if (count == entries.size()) entries.emplace_back();
        DirectoryEntry& entry = entries[count++];
        entry.name.assign(name);
        detail::describe(st, entry);
        // Only folders are marked, when they are a mount root or on a device other than the one
        // recorded by opened().
        entry.otherVolume =
            entry.type == DirectoryEntry::Type::folder && (detail::isMountRoot(st) || detail::deviceOf(st) != device_);
    }
    return finish(true);
}

} // namespace brightnook::platform
