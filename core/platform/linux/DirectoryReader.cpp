#include "core/platform/DirectoryReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brightnook::platform {

namespace {

// The record layout getdents64 fills in.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE |
                             STATX_BLOCKS | STATX_MTIME | STATX_BTIME;

std::uint64_t deviceOf(const struct statx& st) {
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

} // namespace

DirectoryReader::DirectoryReader() : buffer_(new unsigned char[bufferSize]) {}

DirectoryReader::~DirectoryReader() {
    close();
}

bool DirectoryReader::open(const std::string& path) {
    close();
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct statx st {};
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) {
        close();
        return false;
    }
    device_ = deviceOf(st);
    return true;
}

void DirectoryReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool DirectoryReader::nextBatch(std::vector<DirectoryEntry>& entries, void (*beat)(void*),
                                void* context) {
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
    if (got <= 0) return finish(false);

    for (long offset = 0; offset < got;) {
        const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + offset);
        offset += record->d_reclen;
        if (record->d_reclen == 0) break;  // never trust a record that does not advance
        const char* name = record->d_name;
        if (name[0] == '\0') continue;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

        struct statx st {};
        const int rc = ::statx(fd_, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                               kWanted, &st);
        if (beat) beat(context);
        if (rc != 0) continue;  // vanished or unreadable: left out

        if (count == entries.size()) entries.emplace_back();
        DirectoryEntry& entry = entries[count++];
        entry.name.assign(name);
        const unsigned type = st.stx_mode & S_IFMT;
        entry.type = type == S_IFDIR   ? DirectoryEntry::Type::folder
                     : type == S_IFREG ? DirectoryEntry::Type::regularFile
                                       : DirectoryEntry::Type::other;
        entry.created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
        entry.modified = (st.stx_mask & STATX_MTIME) ? st.stx_mtime.tv_sec : 0;
        entry.flags = 0;
        entry.fileID = st.stx_ino;
        entry.links = (st.stx_mask & STATX_NLINK) ? st.stx_nlink : 1;
        entry.allocated = (st.stx_mask & STATX_BLOCKS) ? static_cast<std::int64_t>(st.stx_blocks) * 512 : 0;
        entry.logical = entry.type == DirectoryEntry::Type::regularFile
                            ? static_cast<std::int64_t>(st.stx_size)
                            : 0;
        bool mountRoot = false;
#ifdef STATX_ATTR_MOUNT_ROOT
        mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#endif
        entry.otherVolume = entry.type == DirectoryEntry::Type::folder &&
                            (mountRoot || deviceOf(st) != device_);
    }
    return finish(true);
}

} // namespace brightnook::platform
