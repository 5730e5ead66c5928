// brightnook-walk-bench: walks a folder with DiskWalker and prints its totals,
// or generates the benchmark tree.
//
//   brightnook-walk-bench <folder>            files, bytes, nodes, seconds
//   brightnook-walk-bench --generate <folder> builds a tree of > 1 million
//                                             entries (wide folders, deep
//                                             chains, hard links, sparse files)
#include "core/foundation/DiskWalker.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace brightnook;

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "brightnook-walk-bench: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool writeFile(int at, const std::string& name, std::size_t bytes) {
    const int fd = ::openat(at, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    static const std::vector<char> data(1 << 20, 'x');
    bool ok = true;
    while (bytes > 0 && ok) {
        const std::size_t chunk = std::min(bytes, data.size());
        ok = ::write(fd, data.data(), chunk) == static_cast<ssize_t>(chunk);
        bytes -= chunk;
    }
    return ::close(fd) == 0 && ok;
}

// Sizes repeat in a fixed pattern so the tree is the same on every run: most
// files are empty or a few bytes, some fill a block, a few pass the 64 KiB floor.
std::size_t sizeFor(long i) {
    switch (i % 16) {
        case 0:
            return 5000;
        case 1:
            return 100;
        case 2:
            return i % 160 == 2 ? 70000 : 12;
        default:
            return 0;
    }
}

int generate(const std::string& root) {
    if (!makeFolder(root)) return fail(root);
    long entries = 0;
    // Wide folders: 4 folders of 100,000 files.
    for (int w = 0; w < 4; ++w) {
        const std::string folder = root + "/wide" + std::to_string(w);
        if (!makeFolder(folder)) return fail(folder);
        const int at = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        for (long i = 0; i < 100000; ++i, ++entries)
            if (!writeFile(at, "file-" + std::to_string(i), sizeFor(i))) return fail(folder);
        ::close(at);
    }
    // A bushy tree: 2,000 folders (two levels) of 250 files each.
    for (int a = 0; a < 40; ++a) {
        const std::string top = root + "/tree/group" + std::to_string(a);
        makeFolder(root + "/tree");
        if (!makeFolder(top)) return fail(top);
        for (int b = 0; b < 50; ++b) {
            const std::string folder = top + "/folder" + std::to_string(b);
            if (!makeFolder(folder)) return fail(folder);
            const int at = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
            for (long i = 0; i < 250; ++i, ++entries)
                if (!writeFile(at, "item" + std::to_string(i) + ".dat", sizeFor(i + b))) return fail(folder);
            ::close(at);
        }
    }
    // Deep chains: 100 chains of 300 nested folders, one file at every level.
    for (int c = 0; c < 100; ++c) {
        std::string folder = root + "/deep" + std::to_string(c);
        if (!makeFolder(folder)) return fail(folder);
        int at = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        for (int level = 0; level < 300; ++level, entries += 2) {
            if (!writeFile(at, "leaf", sizeFor(level))) return fail(folder);
            if (::mkdirat(at, "level", 0755) != 0 && errno != EEXIST) return fail(folder);
            const int next = ::openat(at, "level", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
            ::close(at);
            at = next;
        }
        ::close(at);
    }
    // Hard links: 50,000 links in other folders to files of the wide folders.
    makeFolder(root + "/links");
    for (long i = 0; i < 50000; ++i, ++entries) {
        const std::string target = root + "/wide" + std::to_string(i % 4) + "/file-" + std::to_string(i);
        const std::string link = root + "/links/link-" + std::to_string(i);
        if (::link(target.c_str(), link.c_str()) != 0 && errno != EEXIST) return fail(link);
    }
    // Sparse files: 1,000 files of 1 GiB with one block written.
    makeFolder(root + "/sparse");
    for (int i = 0; i < 1000; ++i, ++entries) {
        const std::string path = root + "/sparse/disk" + std::to_string(i) + ".img";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || ::pwrite(fd, "data", 4, 1 << 20) != 4 || ::ftruncate(fd, 1L << 30) != 0) return fail(path);
        ::close(fd);
    }
    std::printf("generated %ld entries below %s\n", entries, root.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return generate(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder> | --generate <folder>\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    DiskWalker walker;
    const auto root = walker.walk(argv[1]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long nodes = 0;
    std::vector<const DiskNode*> stack{root.get()};
    while (!stack.empty()) {
        const DiskNode* node = stack.back();
        stack.pop_back();
        ++nodes;
        for (const auto& child : node->children) stack.push_back(child.get());
    }
    std::printf("files=%lld bytes=%lld nodes=%ld seconds=%.3f\n", static_cast<long long>(root->fileCount),
                static_cast<long long>(root->size), nodes, seconds);
    return 0;
}
