/*
 * Parses the kernel's mountinfo text into entries holding the device numbers, root, mount point,
 * file system type and source. The parsers take the text as an argument. mounts, mountPoints and
 * mountPointsBelow feed them the contents of /proc/self/mountinfo. mountPoints lists each point
 * once, in order of first appearance. mountPointsBelow keeps only points strictly inside a
 * resolved folder. mountIdOf asks statx for the mount id of a single path.
 */
#include "core/platform/Mounts.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace brightnook::platform {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, tab, newline or backslash in a path as a
// backslash and three octal digits; every other byte stands for itself.
std::string decodeField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // All three digits must be present, and the first must be at most '3', so the value stays
        // within 0 to 255. For example, "\040" decodes to 4*8 = 32, a space. Any other backslash
        // is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            decoded.push_back(
                static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        decoded.push_back(field[i]);
    }
    return decoded;
}

// Field `index` (0-based) of a line whose fields are separated by spaces.
bool fieldOf(std::string_view line, int index, std::string_view& field) {
    std::size_t start = 0;
    for (int i = 0;; ++i) {
        // Fields are split on single spaces, so two spaces in a row produce an empty field. The
        // last field runs to the end of the line. An index past the last field returns false.
        const std::size_t end = line.find(' ', start);
        if (i == index) {
            field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            return true;
        }
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::string readAll(const char* path) {
    std::string text;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A path that cannot be opened gives empty text, which the parsers turn into an empty list.
    if (fd < 0) return text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Retries reads interrupted by a signal. End of file or any other error ends the loop and
        // keeps what was read so far.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

bool isStrictlyBelow(const std::string& path, const std::string& folder) {
    // With folder "/mnt", the path "/mnt/a" is below it, "/mnt2" is not (the next character is not
    // '/'), and "/mnt" itself is not (equal length). With folder "/", any longer path that starts
    // with '/' qualifies.
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return folder == "/" || path[folder.size()] == '/';
}

} // namespace

std::vector<MountEntry> parseMounts(std::string_view mountinfo) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        const std::string_view line = mountinfo.substr(start, end - start);
        // Setting start past the final newline ends the loop, and a last line with no newline is
        // still parsed.
        start = end + 1;
        std::string_view device, root, point;
        // Fields 2, 3 and 4 are "major:minor", the root and the mount point. Lines missing any of
        // them, or with an empty point, are skipped.
        if (!fieldOf(line, 2, device) || !fieldOf(line, 3, root) || !fieldOf(line, 4, point) || point.empty()) continue;
        MountEntry entry;
        const std::size_t colon = device.find(':');
        if (colon != std::string_view::npos) {
            entry.major =
                static_cast<unsigned>(std::strtoul(std::string(device.substr(0, colon)).c_str(), nullptr, 10));
            entry.minor =
                static_cast<unsigned>(std::strtoul(std::string(device.substr(colon + 1)).c_str(), nullptr, 10));
        }
        entry.root = decodeField(root);
        entry.point = decodeField(point);
        // The optional fields end at a lone "-"; the type and source follow it.
        const std::size_t separator = line.find(" - ");
        if (separator != std::string_view::npos) {
            const std::string_view tail = line.substr(separator + 3);
            std::string_view type, source;
            if (fieldOf(tail, 0, type)) entry.fileSystem = decodeField(type);
            if (fieldOf(tail, 1, source)) entry.source = decodeField(source);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> mounts() { return parseMounts(readAll("/proc/self/mountinfo")); }

std::vector<std::string> parseMountPoints(std::string_view mountinfo) {
    std::vector<std::string> points;
    std::unordered_set<std::string> seen; // a point mounted over again is listed once
    for (MountEntry& entry : parseMounts(mountinfo))
        if (seen.insert(entry.point).second) points.push_back(std::move(entry.point));
    return points;
}

std::vector<std::string> mountPoints() { return parseMountPoints(readAll("/proc/self/mountinfo")); }

std::vector<std::string> mountPointsBelow(const std::string& folder, std::string_view mountinfo) {
    // realpath resolves symbolic links and "..", so the folder is compared in the same absolute
    // form the kernel uses for mount points. A folder that does not exist gives an empty list.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return {};
    const std::string base(resolved);
    std::free(resolved);
    std::vector<std::string> below;
    for (std::string& point : parseMountPoints(mountinfo))
        if (isStrictlyBelow(point, base)) below.push_back(std::move(point));
    return below;
}

std::vector<std::string> mountPointsBelow(const std::string& folder) {
    return mountPointsBelow(folder, readAll("/proc/self/mountinfo"));
}

std::optional<std::uint64_t> mountIdOf(const std::string& path) {
    struct statx st {};
    // The kernel may leave out the mount id, so a missing STATX_MNT_ID bit in stx_mask is treated
    // like a failed call. Symbolic links in the path are followed.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return st.stx_mnt_id;
}

} // namespace brightnook::platform
