// The Apple-silicon-only writer: a copy of a universal file that keeps only
// its arm slices. Each slice moves with copy_file_range, which lets a file
// system that shares extents (XFS, btrfs) share the slice's blocks; where the
// kernel cannot, through one 1 MiB buffer at a time with positioned reads and
// writes.
#include "core/foundation/MachO.h"

#include "core/foundation/MachOBytes.h"
#include "core/platform/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace brightnook::MachO {

namespace {

constexpr std::size_t chunkSize = 1024 * 1024;
constexpr std::uint64_t largest32 = 0xFFFFFFFF;

class WriteErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "brightnook.MachO.write"; }
    std::string message(int code) const override {
        switch (static_cast<WriteError>(code)) {
            case WriteError::fileReadCorruptFile:
                return "The file holds no Apple silicon code.";
            case WriteError::fileWriteUnknown:
                return "The file is too large to be written as a universal file.";
        }
        return "Unknown Mach-O writing error.";
    }
};

// The POSIX error of the current errno. A call that failed without setting
// one (a read that met the end of the file, a write that wrote nothing) is an
// I/O error, never a stale code from some earlier call.
std::error_code posixError(int code) { return {code > 0 ? code : EIO, std::generic_category()}; }

// Both files, closed on every path out (the destination first, as members
// go in the reverse of their order).
struct Descriptors {
    platform::Descriptor source;
    platform::Descriptor destination;
};

// Writes all of `count` bytes at `offset`, retrying interrupted and partial writes.
std::error_code writeAll(int fd, const char* bytes, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        errno = 0;
        const ssize_t wrote = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return posixError(wrote < 0 ? errno : 0);
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

// Copies `size` bytes from `from` in the source to `to` in the destination.
std::error_code copyBytes(int source, int destination, std::uint64_t from, std::uint64_t size, std::uint64_t to) {
    std::uint64_t copied = 0;
    while (copied < size) {
        loff_t in = static_cast<loff_t>(from + copied), out = static_cast<loff_t>(to + copied);
        errno = 0;
        const ssize_t moved =
            ::copy_file_range(source, &in, destination, &out, static_cast<std::size_t>(size - copied), 0);
        if (moved < 0 && errno == EINTR) continue;
        // Not between these files (another volume, an old kernel, a file
        // system without it): the loop below does the rest.
        if (moved <= 0) break;
        copied += static_cast<std::uint64_t>(moved);
    }
    if (copied == size) return {};

    std::vector<char> buffer(chunkSize);
    while (copied < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, chunkSize));
        errno = 0;
        const ssize_t got = ::pread(source, buffer.data(), want, static_cast<off_t>(from + copied));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return posixError(got < 0 ? errno : 0);
        if (auto error = writeAll(destination, buffer.data(), static_cast<std::size_t>(got), to + copied)) return error;
        copied += static_cast<std::uint64_t>(got);
    }
    return {};
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

const std::error_category& writeErrorCategory() {
    static const WriteErrorCategory category;
    return category;
}

std::error_code make_error_code(WriteError error) { return {static_cast<int>(error), writeErrorCategory()}; }

std::error_code writeArmOnly(const FatFile& fat, const std::string& source, const std::string& destination) {
    Descriptors files;
    files.source.reset(openRetrying(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (files.source.get() < 0) return posixError(errno);
    // A FIFO or device in place of the source must not hang the copy.
    if (!machoio::isRegularFile(files.source.get(), nullptr)) return posixError(EINVAL);

    // The destination lies in a copy of a bundle from the outside: a symbolic
    // link planted at its name must not redirect the write, and a FIFO there
    // must not block the open.
    files.destination.reset(
        openRetrying(destination.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0755));
    if (files.destination.get() < 0) return posixError(errno);
    // Truncate only once it is known to be a regular file other than the
    // source: the same file (or a hard link to it) as destination would
    // otherwise be emptied before a byte of it was read.
    struct stat sourceStatus {
    }, destinationStatus{};
    if (::fstat(files.source.get(), &sourceStatus) != 0 || ::fstat(files.destination.get(), &destinationStatus) != 0)
        return posixError(errno);
    if (!S_ISREG(destinationStatus.st_mode)) return posixError(EINVAL);
    if (sourceStatus.st_dev == destinationStatus.st_dev && sourceStatus.st_ino == destinationStatus.st_ino)
        return posixError(EINVAL);
    if (::ftruncate(files.destination.get(), 0) != 0) return posixError(errno);
    return writeArmOnly(fat, files.source.get(), files.destination.get());
}

std::error_code writeArmOnly(const FatFile& fat, int source, int destination) {
    const std::vector<Slice> arm = fat.armSlices();
    if (arm.empty()) return WriteError::fileReadCorruptFile;

    if (arm.size() == 1) return copyBytes(source, destination, arm[0].offset, arm[0].size, 0);

    struct Placement {
        std::uint64_t from, size, to;
    };
    std::vector<Placement> placements;
    std::string header;
    machoio::appendBigEndian32(header, 0xCAFEBABE);
    machoio::appendBigEndian32(header, static_cast<std::uint32_t>(arm.size()));
    std::uint64_t cursor = 8 + 20 * arm.size();
    for (const Slice& slice : arm) {
        // The reader never admits exponents above 16; anything larger cannot be planned.
        if (slice.alignment > 31) return WriteError::fileWriteUnknown;
        const std::uint64_t step = std::uint64_t(1) << slice.alignment;
        const std::uint64_t offset = (cursor + step - 1) / step * step;
        if (offset > largest32) return WriteError::fileWriteUnknown;
        if (slice.size > largest32) return WriteError::fileWriteUnknown;
        placements.push_back({slice.offset, slice.size, offset});
        machoio::appendBigEndian32(header, slice.cpuType);
        machoio::appendBigEndian32(header, slice.cpuSubtype);
        machoio::appendBigEndian32(header, static_cast<std::uint32_t>(offset));
        machoio::appendBigEndian32(header, static_cast<std::uint32_t>(slice.size));
        machoio::appendBigEndian32(header, slice.alignment);
        cursor = offset + slice.size;
    }

    if (auto error = writeAll(destination, header.data(), header.size(), 0)) return error;
    for (const Placement& placement : placements)
        if (auto error = copyBytes(source, destination, placement.from, placement.size, placement.to)) return error;
    return {};
}

} // namespace brightnook::MachO
