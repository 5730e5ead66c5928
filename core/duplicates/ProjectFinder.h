// Tells whether a copy lies inside a music or video project or a media
// library, and names the application that owns it: such a copy is found by
// its place and must never be moved. One finder serves the copies of one
// search; each folder is examined once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace brightnook {

class ProjectFinder final {
public:
    explicit ProjectFinder(std::string home) : home_(std::move(home)) {}

    // The owner of the copy at `path`: a media library below the home folder,
    // or a project file or library folder in the copy's folder or one of its
    // next three ancestors (never the home folder or a folder directly in it).
    std::optional<std::string> owner(const std::string& path);

    // Folders examined so far, with what they gave.
    const std::map<std::string, std::optional<std::string>>& cache() const { return cache_; }

    class Lister;

private:
    std::optional<std::string> ownerOfFolder(const std::string& folder);

    std::string home_;
    std::map<std::string, std::optional<std::string>> cache_;
    // Lists folders on one reused thread under the watchdog; made on first use.
    std::shared_ptr<Lister> lister_;
};

} // namespace brightnook
