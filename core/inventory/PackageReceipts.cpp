/*
 * Asks the package tool which packages installed an application's bundle, then lists each
 * package's files. It keeps only the paths that name a top-level item of a known Library folder
 * and then drops those that are missing, inside the bundle or blocked by the removal check. A map
 * keyed by clean path merges items listed by several packages and yields the sorted order.
 */
#include "core/inventory/PackageReceipts.h"

#include "core/foundation/RemovalSafety.h"
#include "core/platform/Process.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

namespace brightnook::PackageReceipts {
namespace {

// Empty lines are dropped; a last line without a newline is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The tool's standard output. The exit status is not examined: whatever it
// wrote before failing is the answer. Paths are kept as the tool's raw bytes,
// so that a name that is not valid UTF-8 still names its file.
std::string run(const std::string& tool, const std::vector<std::string>& arguments) {
    const platform::ProcessResult result = platform::runProcess(tool, arguments);
    return result.started ? result.output : std::string();
}

// stat follows symbolic links, so a dangling link counts as missing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

// Empty components are dropped, so a leading or doubled "/" does not change the depth. The depth
// counts components: "Library/Caches/X" has 3 and is kept, while "Library/Caches/X/Y" is rejected.
std::optional<std::string> topLevelItem(std::string_view listed, const std::string& root) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= listed.size()) {
        std::size_t end = listed.find('/', start);
        if (end == std::string_view::npos) end = listed.size();
        if (end > start) parts.emplace_back(listed.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;

    struct Row {
        std::string_view first, second;
        std::size_t depth;
    };
    static constexpr Row rows[] = {
        {"Library", "Audio", 5},         {"Library", "Application Support", 3},
        {"Library", "Preferences", 3},   {"Library", "LaunchAgents", 3},
        {"Library", "LaunchDaemons", 3}, {"Library", "PrivilegedHelperTools", 3},
        {"Library", "Caches", 3},        {"Library", "Logs", 3},
    };
    const std::string_view second = parts.size() > 1 ? std::string_view(parts[1]) : std::string_view();
    const Row* row = nullptr;
    for (const Row& candidate : rows)
        if (parts[0] == candidate.first && parts.size() > 1 && second == candidate.second) {
            row = &candidate;
            break;
        }
    if (row == nullptr || parts.size() != row->depth) return std::nullopt;
    // A component that climbs out would name something else entirely, and one
    // holding a NUL byte would name its parent folder to the system calls.
    for (const std::string& part : parts)
        if (part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;

    // Rebuilds the relative path with single slashes before appending it to root.
    std::string relative;
    for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
    return appendingPath(root, relative);
}

std::vector<Leftover> items(const InstalledApp& app, const SystemPaths& paths, const std::string& tool) {
    // Returns before starting the tool when a Trash override is set.
    if (paths.trashOverride) return {};

    std::set<std::string> packages;
    // "pkgid: " is 7 characters; the set runs each package listing only once.
    for (const std::string& line : lines(run(tool, {"--file-info", app.url})))
        if (line.starts_with("pkgid: ")) packages.insert(line.substr(7));

    const std::string bundle = cleanPath(app.url);
    std::map<std::string, Leftover> found;
    for (const std::string& package : packages) {
        for (const std::string& line : lines(run(tool, {"--files", package}))) {
            const std::optional<std::string> item = topLevelItem(line, paths.systemRoot);
            if (!item) continue;
            const std::string key = cleanPath(*item);
            // Items inside the bundle are skipped; the "/" keeps a sibling such as "Foo.app2" from
            // being skipped.
            if (key.starts_with(bundle + "/") || key == bundle) continue;
            if (!exists(*item)) continue;
            // Any result that RemovalSafety::check gives that reads as true drops the item.
            if (RemovalSafety::check(*item, paths, {}, false)) continue;
            // A path listed by several packages yields one leftover under its clean path.
            found.insert_or_assign(key, Leftover(*item, LeftoverCategory::installed, MatchConfidence::related));
        }
    }
    std::vector<Leftover> result;
    result.reserve(found.size());
    for (auto& entry : found) result.push_back(std::move(entry.second));
    return result;
}

} // namespace brightnook::PackageReceipts
