// brightnook-duplicates: finds the duplicate files below a folder with
// DuplicateFinder and prints the groups the way the peer tools print them:
// each path on a line of its own, groups separated by a blank line, the paths
// of a group and the groups sorted.
//
//   brightnook-duplicates ROOT [--min BYTES]    (default minimum: 1 MiB)
//
// A summary (groups, copies, bytes the extra copies free, seconds) goes to
// standard error.
#include "core/duplicates/DuplicateFinder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brightnook;

int main(int argc, char** argv) {
    std::string root;
    std::int64_t minimum = 1048576;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--min" && i + 1 < argc) {
            char* end = nullptr;
            minimum = std::strtoll(argv[++i], &end, 10);
            if (!end || *end != '\0' || minimum < 0) {
                std::fprintf(stderr, "brightnook-duplicates: --min wants a byte count\n");
                return 2;
            }
        } else if (root.empty() && !argument.empty() && argument[0] != '-') {
            root = argument;
        } else {
            std::fprintf(stderr, "usage: brightnook-duplicates ROOT [--min BYTES]\n");
            return 2;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr, "usage: brightnook-duplicates ROOT [--min BYTES]\n");
        return 2;
    }
    root = cleanPath(root);

    const auto start = std::chrono::steady_clock::now();
    const auto groups = DuplicateFinder(SystemPaths::live(), minimum).find(root, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::vector<std::string>> lists;
    std::size_t copies = 0;
    std::int64_t freed = 0;
    for (const auto& group : groups) {
        std::vector<std::string> paths;
        for (const auto& file : group.files) paths.push_back(file.url);
        std::sort(paths.begin(), paths.end());
        lists.push_back(std::move(paths));
        copies += group.files.size();
        for (std::size_t i = 1; i < group.files.size(); ++i) freed += group.files[i].reclaimable;
    }
    std::sort(lists.begin(), lists.end());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (i > 0) std::fputc('\n', stdout);
        for (const auto& path : lists[i]) std::printf("%s\n", path.c_str());
    }
    std::fprintf(stderr, "groups=%zu copies=%zu freed=%lld seconds=%.3f\n", groups.size(), copies,
                 static_cast<long long>(freed), seconds);
    return 0;
}
