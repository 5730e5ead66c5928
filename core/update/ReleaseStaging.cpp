#include "core/update/ReleaseStaging.h"

#include "core/foundation/SystemPaths.h"
#include "core/platform/PropertyList.h"
#include "core/platform/TreeRemoval.h"
#include "core/update/UpdateSignature.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {

namespace {

struct ReaderFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriterFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

// The components of a relative path, "." and empty ones dropped.
std::vector<std::string> pathComponents(std::string_view path) {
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
    if (path == nullptr || *path == '\0' || *path == '/') return false;
    const auto parts = pathComponents(path);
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
    return ups <= depth;
}

std::optional<StagingError> extractFailure() { return StagingError{StagingFailure::extract, {}}; }

std::optional<StagingError> fileSystemFailure(int code) {
    return StagingError{StagingFailure::fileSystem, std::error_code(code, std::generic_category())};
}

bool copyData(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return true;
        if (status != ARCHIVE_OK) return false;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return false;
    }
}

} // namespace

std::optional<StagingError> checkArchive(int fd, const UpdateManifest& manifest) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fileSystemFailure(errno);
    if (!S_ISREG(status.st_mode) || status.st_size != manifest.size) return StagingError{StagingFailure::mismatch, {}};
    std::error_code error;
    const auto digest = UpdateSignature::sha256OfDescriptor(fd, error);
    if (!digest) return StagingError{StagingFailure::fileSystem, error};
    if (*digest != manifest.sha256) return StagingError{StagingFailure::mismatch, {}};
    return std::nullopt;
}

std::optional<StagingError> unpackArchive(int fd, const std::string& folder) {
    // libarchive refuses to write through any link on the way, the folder's
    // own path included, so the folder is named by its real path.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return fileSystemFailure(errno);
    const std::string base = real.get();
    if (::lseek(fd, 0, SEEK_SET) != 0) return fileSystemFailure(errno);

    const std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    const std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer) return fileSystemFailure(ENOMEM);
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) return extractFailure();

    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return extractFailure();

        const char* path = archive_entry_pathname(entry);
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
        mode_t perm = archive_entry_perm(entry) & 0755;
        perm |= type == AE_IFDIR ? 0700 : 0600;
        archive_entry_set_perm(entry, perm);
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return extractFailure();
        if (type == AE_IFREG && archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get()))
            return extractFailure();
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return extractFailure();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return extractFailure();
    return std::nullopt;
}

bool containsRelease(const std::string& app, std::int64_t build) {
    struct stat status {};
    if (::lstat(app.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    const auto info = platform::readPropertyList(appendingPath(app, "Info.plist"));
    if (!info) return false;
    const auto identifier = info->string("CFBundleIdentifier");
    const auto version = info->string("CFBundleVersion");
    return identifier && version && *identifier == UpdateSignature::bundleID && *version == std::to_string(build);
}

StagingOutcome stageRelease(int fd, const UpdateManifest& manifest, const std::string& updateFolder) {
    if (auto failure = checkArchive(fd, manifest)) return {{}, failure};

    const std::string folder = appendingPath(updateFolder, std::to_string(manifest.build));
    (void)platform::removeTree(folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return {{}, StagingError{StagingFailure::fileSystem, error}};

    if (auto failure = unpackArchive(fd, folder)) return {{}, failure};
    const std::string app = appendingPath(folder, stagedAppName);
    if (!containsRelease(app, manifest.build)) return {{}, StagingError{StagingFailure::identity, {}}};
    return {app, std::nullopt};
}

} // namespace brightnook
