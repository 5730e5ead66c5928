/*
 * Turns a downloaded update archive into a staged application and finds staged ones later.
 * stageRelease checks the archive's size and SHA-256 against the manifest. It then recreates a
 * folder named by the build, unpacks the zip into it within a byte bound, and checks the bundle's
 * identifier, version and main program. Last it writes the encoded manifest beside the app; any
 * failure after the folder exists removes the folder. findStagedRelease scans the update folder
 * for the newest build above the running one whose manifest decodes and verifies and whose app
 * passes the same checks.
 */
#include "core/update/ReleaseStaging.h"

#include "core/foundation/SystemPaths.h"
#include "core/platform/Descriptor.h"
#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"
#include "core/platform/TreeRemoval.h"
#include "core/update/UpdateSignature.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace brightnook {

namespace {

// Deleters that let unique_ptr free libarchive reader and writer handles.
struct ReaderFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriterFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

// The components of a relative path, "." and empty ones dropped.
std::vector<std::string> pathComponents(std::string_view path) {
    // The loop runs while start <= size, so the last segment is visited too. Example: "a//./b"
    // gives {"a", "b"}.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// An entry's own path: relative, with no ".." and at least one name.
bool isSafeEntryPath(const char* path) {
    // A leading "/" is caught here because the split below drops empty components and would hide
    // it.
    if (path == nullptr || *path == '\0' || *path == '/') return false;
    const auto parts = pathComponents(path);
    // Paths such as "." or "./" have no components and are refused.
    if (parts.empty()) return false;
    for (const auto& part : parts)
        if (part == "..") return false;
    return true;
}

// A link's target must stay inside the folder the archive is unpacked into.
// Only leading ".." components are accepted (so "../lib/x" but not
// "a/../.."): a ".." after a name could climb out of a folder that is itself
// a link, which no reading of the text alone can rule out. The leading ones
// may climb at most as far as the folder that holds the link's entry.
bool isSafeLinkTarget(const char* entryPath, const char* target) {
    if (target == nullptr || *target == '\0' || *target == '/') return false;
    // The number of folders above the entry in the archive, such as 1 for "bin/tool". The entry
    // path has passed isSafeEntryPath first, so the size is at least 1.
    const std::size_t depth = pathComponents(entryPath).size() - 1;
    std::size_t ups = 0;
    bool seenName = false;
    for (const auto& part : pathComponents(target)) {
        if (part == "..") {
            if (seenName) return false;
            ++ups;
        } else {
            seenName = true;
        }
    }
    // Example: for entry "bin/tool", "../lib/x" climbs 1 and passes; "../../x" climbs 2 and fails.
    return ups <= depth;
}

std::optional<StagingError> extractFailure() { return StagingError{StagingFailure::extract, {}}; }

std::optional<StagingError> fileSystemFailure(int code) {
    return StagingError{StagingFailure::fileSystem, std::error_code(code, std::generic_category())};
}

// A null flag means the unpack cannot be cancelled.
bool cancelled(const UnpackLimits& limits) { return limits.cancel && limits.cancel->load(std::memory_order_relaxed); }

// A failed write: the disk filled up, or another failure of the archive.
std::optional<StagingError> writeFailure(archive* writer) {
    // A full disk or quota counts as lack of space; any other write error is an extract failure.
    if (archive_errno(writer) == ENOSPC || archive_errno(writer) == EDQUOT)
        return StagingError{StagingFailure::space, {}};
    return extractFailure();
}

// Copies one entry's data, counting it against the bound.
std::optional<StagingError> copyData(archive* reader, archive* writer, const UnpackLimits& limits,
                                     std::int64_t& total) {
    for (;;) {
        if (cancelled(limits)) return StagingError{StagingFailure::cancelled, {}};
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return std::nullopt;
        if (status != ARCHIVE_OK) return extractFailure();
        // A block may sit past a hole; what lands on disk reaches its end.
        const std::int64_t end = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(size);
        // Compared as remaining room (maximumBytes − total), which total never exceeds, so nothing
        // overflows. The block's end, not only its size, must fit. Example: bound 100, total 40,
        // block of 20 at offset 50 ends at 70 > 60, so it fails as space.
        if (offset < 0 || end > limits.maximumBytes - total) return StagingError{StagingFailure::space, {}};
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return writeFailure(writer);
        total += static_cast<std::int64_t>(size);
    }
}

// The identification of the running program's ELF header: class, byte order
// and machine. Read once.
struct ElfKind {
    // The fields compared: EI_CLASS, EI_DATA and e_machine.
    unsigned char elfClass = 0;
    unsigned char byteOrder = 0;
    std::uint16_t machine = 0;
    bool operator==(const ElfKind&) const = default;
};

std::optional<ElfKind> elfKindOf(int fd, std::uint16_t* type = nullptr) {
    Elf64_Ehdr header{};
    // Reads into the larger 64-bit header but needs only a 32-bit header's length; e_ident, e_type
    // and e_machine sit at the same offsets in both classes.
    if (::pread(fd, &header, sizeof header, 0) < static_cast<ssize_t>(sizeof(Elf32_Ehdr))) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    if (type) *type = header.e_type; // same place in both classes
    return ElfKind{header.e_ident[EI_CLASS], header.e_ident[EI_DATA], header.e_machine};
}

const std::optional<ElfKind>& runningElfKind() {
    // A function-local static, so the running program is opened only on the first call, and C++
    // makes that first initialisation thread-safe. If /proc/self/exe cannot be opened it stays
    // empty and every program is refused.
    static const std::optional<ElfKind> kind = [] {
        const platform::Descriptor self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        return self.get() < 0 ? std::nullopt : elfKindOf(self.get());
    }();
    return kind;
}

// The interpreter a 64-bit ELF file names (empty when none, nothing when the
// program headers cannot be read).
std::optional<std::string> elfInterpreter(int fd) {
    Elf64_Ehdr header{};
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return std::nullopt;
    // Entries must have the 64-bit program header size, and at most 512 are read.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 512) return std::nullopt;
    for (std::uint16_t index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr program{};
        const off_t at = static_cast<off_t>(header.e_phoff + index * sizeof program);
        if (::pread(fd, &program, sizeof program, at) != static_cast<ssize_t>(sizeof program)) return std::nullopt;
        if (program.p_type != PT_INTERP) continue;
        // Interpreter paths of 0 bytes or over 4096 are refused.
        if (program.p_filesz == 0 || program.p_filesz > 4096) return std::nullopt;
        std::string path(program.p_filesz, '\0');
        if (::pread(fd, path.data(), path.size(), static_cast<off_t>(program.p_offset)) !=
            static_cast<ssize_t>(path.size()))
            return std::nullopt;
        // Cuts the stored text at its first NUL.
        path.resize(std::strlen(path.c_str()));
        return path;
    }
    // No PT_INTERP header: an empty string, meaning a program that needs no interpreter.
    return std::string();
}

std::int64_t freeBytes(const std::string& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return INT64_MAX;
    // The product is taken in 128 bits and clamped to INT64_MAX. A failed statvfs also gives
    // INT64_MAX, so free space then places no cap.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

// Writes a file that does not exist yet; 0 or the error number.
int writeNewFile(const std::string& path, const std::string& content) {
    const platform::Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return errno;
    // errno is cleared so a short write that sets no error reports EIO.
    errno = 0;
    if (::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return errno ? errno : EIO;
    return 0;
}

// The release folder goes with what was unpacked into it.
StagingOutcome failedStaging(const std::string& folder, StagingError error) {
    (void)platform::removeTree(folder);
    // A failed outcome carries an empty app path.
    return {{}, error};
}

} // namespace

std::optional<StagingError> checkArchive(int fd, const UpdateManifest& manifest) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fileSystemFailure(errno);
    // A non-regular file or a wrong size is a mismatch, found before the cost of hashing.
    if (!S_ISREG(status.st_mode) || status.st_size != manifest.size) return StagingError{StagingFailure::mismatch, {}};
    std::error_code error;
    const auto digest = UpdateSignature::sha256OfDescriptor(fd, error);
    if (!digest) return StagingError{StagingFailure::fileSystem, error};
    if (*digest != manifest.sha256) return StagingError{StagingFailure::mismatch, {}};
    return std::nullopt;
}

std::optional<StagingError> unpackArchive(int fd, const std::string& folder, UnpackLimits limits) {
    // libarchive refuses to write through any link on the way, the folder's
    // own path included, so the folder is named by its real path.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return fileSystemFailure(errno);
    const std::string base = real.get();
    // Unpacking reads from offset 0 whatever position earlier reads left.
    if (::lseek(fd, 0, SEEK_SET) != 0) return fileSystemFailure(errno);

    const std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    const std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer) return fileSystemFailure(ENOMEM);
    archive_read_support_format_zip(reader.get());
    // PERM applies the permissions set per entry below; the two secure flags refuse ".." and
    // writing through links on disk.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    // 1 << 16 is the read block size, 64 KiB.
    if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) return extractFailure();

    std::int64_t total = 0;
    for (;;) {
        if (cancelled(limits)) return StagingError{StagingFailure::cancelled, {}};
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return extractFailure();

        const char* path = archive_entry_pathname(entry);
        // Hard-link entries are refused outright.
        if (!isSafeEntryPath(path) || archive_entry_hardlink(entry) != nullptr) return extractFailure();
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            if (!isSafeLinkTarget(path, archive_entry_symlink(entry))) return extractFailure();
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return extractFailure();
        }
        // The entry lands below the folder: its relative path was checked
        // above (so libarchive's flag against absolute paths, which would
        // refuse our own prefix, is not needed), and the secure flags refuse
        // ".." again and any link met on disk on the way.
        archive_entry_copy_pathname(entry, appendingPath(base, path).c_str());
        // Drops special bits and group or other write, then forces owner access. Example: file
        // 0444 becomes 0644; folder 0555 becomes 0755.
        mode_t perm = archive_entry_perm(entry) & 0755;
        perm |= type == AE_IFDIR ? 0700 : 0600;
        archive_entry_set_perm(entry, perm);
        // Every entry is owned by the current user, whatever the archive records.
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());

        // The size an entry announces counts before anything is written.
        const std::int64_t announced = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // Every entry costs unpackedEntryCost on top of its announced size, which bounds the count
        // of entries as well as their bytes. The checks are subtractions from the room left, so
        // nothing overflows.
        if (announced < 0 || unpackedEntryCost > limits.maximumBytes - total ||
            announced > limits.maximumBytes - total - unpackedEntryCost)
            return StagingError{StagingFailure::space, {}};
        total += unpackedEntryCost;

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return writeFailure(writer.get());
        if (type == AE_IFREG)
            if (auto failure = copyData(reader.get(), writer.get(), limits, total)) return failure;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return writeFailure(writer.get());
    }
    // Closing can still fail as it finishes the writer's pending work.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return writeFailure(writer.get());
    return std::nullopt;
}

bool containsRelease(const std::string& app, std::int64_t build) {
    struct stat status {};
    // lstat, so a link in place of the app folder is refused.
    if (::lstat(app.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    const auto info = platform::readPropertyList(appendingPath(app, "Info.plist"));
    if (!info) return false;
    const auto identifier = info->string("CFBundleIdentifier");
    const auto version = info->string("CFBundleVersion");
    // The version must equal the build number written in decimal.
    return identifier && version && *identifier == UpdateSignature::bundleID && *version == std::to_string(build);
}

bool isRunnableProgram(const std::string& path) {
    const platform::Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // The owner's execute bit must be set.
    if ((status.st_mode & S_IXUSR) == 0) return false;
    std::uint16_t type = 0;
    const auto kind = elfKindOf(file.get(), &type);
    // Class, byte order and machine must match the running program's, and nothing passes when the
    // running one is unknown.
    if (!kind || !runningElfKind() || *kind != *runningElfKind()) return false;
    // Only executables and shared objects, the type position-independent programs use.
    if (type != ET_EXEC && type != ET_DYN) return false;
    if (kind->elfClass != ELFCLASS64) return true; // this build runs on 64-bit machines only
    const auto interpreter = elfInterpreter(file.get());
    if (!interpreter) return false;
    // A program with no interpreter passes; otherwise the named interpreter must exist and be
    // executable on this system.
    return interpreter->empty() || ::access(interpreter->c_str(), X_OK) == 0;
}

StagingOutcome stageRelease(int fd, const UpdateManifest& manifest, const std::string& updateFolder,
                            const std::atomic<bool>* cancel) {
    // The archive is checked before anything is written to disk.
    if (auto failure = checkArchive(fd, manifest)) return {{}, failure};

    const std::string folder = appendingPath(updateFolder, std::to_string(manifest.build));
    (void)platform::removeTree(folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return {{}, StagingError{StagingFailure::fileSystem, error}};

    // Saturating multiplication: when size × factor would pass INT64_MAX, the bound is INT64_MAX.
    const std::int64_t bound =
        manifest.size > INT64_MAX / unpackedSizeFactor ? INT64_MAX : manifest.size * unpackedSizeFactor;
    // Raised to at least minimumUnpackedBound, then capped by the free space, which can bring it
    // below that minimum.
    const UnpackLimits limits{std::min(std::max(bound, minimumUnpackedBound), freeBytes(folder)), cancel};
    if (auto failure = unpackArchive(fd, folder, limits)) return failedStaging(folder, *failure);
    const std::string app = appendingPath(folder, stagedAppName);
    if (!containsRelease(app, manifest.build)) return failedStaging(folder, {StagingFailure::identity, {}});
    if (!isRunnableProgram(appendingPath(app, appProgramName)))
        return failedStaging(folder, {StagingFailure::damaged, {}});
    // The manifest is written last, so only a folder whose staging finished carries the file
    // findStagedRelease looks for; O_EXCL-style creation means it is never overwritten.
    if (const int code = writeNewFile(appendingPath(folder, stagedManifestName), encodeManifest(manifest)))
        return failedStaging(folder, {StagingFailure::fileSystem, std::error_code(code, std::generic_category())});
    return {app, std::nullopt};
}

std::optional<StagedRelease> findStagedRelease(const std::string& updateFolder, std::string_view publicKey,
                                               std::int64_t runningBuild) {
    std::optional<StagedRelease> found;
    DIR* listing = ::opendir(updateFolder.c_str());
    // An unreadable update folder gives no release.
    if (!listing) return found;
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(listing)) names.emplace_back(item->d_name);
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string folder = appendingPath(updateFolder, name);
        // Manifests over 1 << 20 bytes, or not regular files, are skipped.
        const auto text = platform::readRegularFile(appendingPath(folder, stagedManifestName), 1 << 20);
        if (!text) continue;
        const auto manifest = decodeManifest(*text);
        // The folder's name must be the build in decimal and the build must be newer than the
        // running one; "." and ".." fail here.
        if (!manifest || manifest->build <= runningBuild || std::to_string(manifest->build) != name) continue;
        // Builds no newer than the best found so far are skipped before the signature check.
        if (found && found->manifest.build >= manifest->build) continue;
        // Only a manifest that verifies against the public key is considered.
        if (!UpdateSignature::verify(*manifest, publicKey)) continue;
        const std::string app = appendingPath(folder, stagedAppName);
        // The app is checked again, since the staged folder may have changed since staging.
        if (!containsRelease(app, manifest->build) || !isRunnableProgram(appendingPath(app, appProgramName))) continue;
        found = StagedRelease{*manifest, app};
    }
    return found;
}

} // namespace brightnook
