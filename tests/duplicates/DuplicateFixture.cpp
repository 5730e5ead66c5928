/*
 * Test helpers that build real file trees for the duplicate finder. Seeded content generation,
 * byte flips, timestamp setting and descriptor-relative deep folder chains shape single files. The
 * DuplicateTree fixture derives its paths from a temporary folder, writes seeded copies under home
 * and runs the finder there. It also turns the finder's groups into sets of sorted home-relative
 * paths, so tests can compare results without depending on order.
 */
#include "DuplicateFixture.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::test {

std::string patternBytes(std::int64_t size, std::uint32_t seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Adding 1 means seed 0 starts at 1 rather than zero, where xorshift would only ever yield
    // zeros.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        // One xorshift32 step per byte, keeping its low 8 bits, so every position depends on the
        // seed.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

std::string writeBytes(const std::string& path, const std::string& bytes) {
    writeFile(path, bytes);
    return path;
}

void flipByte(const std::string& path, std::int64_t offset) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("open " + path);
    unsigned char byte = 0;
    // An offset at or past the end reads 0 bytes and throws, so the file's length never changes.
    if (::pread(fd, &byte, 1, offset) != 1) throw std::runtime_error("read " + path);
    // XOR with 0xff changes all eight bits, so the flipped byte always differs from the original.
    byte ^= 0xff;
    if (::pwrite(fd, &byte, 1, offset) != 1) throw std::runtime_error("write " + path);
    ::close(fd);
}

void setModified(const std::string& path, std::int64_t seconds) {
    // Access and modification times are both set; AT_SYMLINK_NOFOLLOW applies them to a link
    // itself.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path);
}

std::string writeDeep(const std::string& top, int levels, std::size_t nameLength, char letter, const std::string& name,
                      const std::string& bytes) {
    makeFolders(top);
    const std::string folderName(nameLength, letter);
    std::string path = top;
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; folder >= 0 && level < levels; ++level) {
        // EEXIST reuses an existing folder, so two calls with the same top and letter share one
        // chain; errno is read only after mkdirat fails.
        const int next = ::mkdirat(folder, folderName.c_str(), 0755) == 0 || errno == EEXIST
            ? ::openat(folder, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : -1;
        ::close(folder);
        // A failed level leaves -1 here, which ends the loop and reaches the throw below.
        folder = next;
        path += "/" + folderName;
    }
    if (folder < 0) throw std::runtime_error("mkdir below " + top);
    const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as failure, just like a failed open.
    const bool written = file >= 0 && ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (file >= 0) ::close(file);
    ::close(folder);
    if (!written) throw std::runtime_error("write below " + top);
    return path + "/" + name;
}

DuplicateTree::DuplicateTree() {
    paths = SystemPaths::sandbox(dir.path());
    makeFolders(paths.home);
}

std::string DuplicateTree::home(const std::string& relative) const {
    return relative.empty() ? paths.home : appendingPath(paths.home, relative);
}

std::vector<std::string> DuplicateTree::copies(const std::vector<std::string>& relatives, std::int64_t size,
                                               std::uint32_t seed) {
    const std::string bytes = patternBytes(size, seed);
    std::vector<std::string> made;
    for (const auto& relative : relatives) made.push_back(writeBytes(home(relative), bytes));
    return made;
}

std::set<std::vector<std::string>> DuplicateTree::groupPaths(const std::vector<DuplicateGroup>& groups) const {
    std::set<std::vector<std::string>> result;
    for (const auto& group : groups) {
        std::vector<std::string> members;
        // Drops home and its following slash, so a file at home + "/a/x" becomes "a/x"; each url
        // must lie under home.
        for (const auto& file : group.files) members.push_back(file.url.substr(paths.home.size() + 1));
        std::sort(members.begin(), members.end());
        result.insert(members);
    }
    return result;
}

std::vector<DuplicateGroup> DuplicateTree::find(std::int64_t minimum,
                                                const DuplicateFinder::ProgressFunction& progress) {
    return DuplicateFinder(paths, minimum).find(std::nullopt, progress);
}

} // namespace brightnook::test
