// Zip archives and app folders for the update tests: hostile entries that no
// honest release tool writes, and small installs of the app.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brightnook::test {

struct ZipEntry {
    enum class Kind { file, folder, link };
    std::string path; // stored as given, "../" and "/" included
    Kind kind = Kind::file;
    std::string content; // a file's bytes, or a link's target
    int mode = 0644;
};

// Writes the entries, in order, as a zip archive at `path`.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The bytes of a small real program of this machine: run, it writes
// "relaunched" and its arguments into "<folder holding its app>/relaunched".
const std::string& standInProgram();

// The entries of an app folder "Brightnook.app" with an Info.plist naming
// `identifier` and `build`, and an executable "brightnook" holding `program`.
std::vector<ZipEntry> appEntries(const std::string& identifier, std::int64_t build,
                                 const std::string& program = standInProgram());

// The Info.plist text of an app.
std::string infoPlist(const std::string& identifier, std::int64_t build, const std::string& extra = {});

// Makes <prefix>/Brightnook.app with that Info.plist and executable.
std::string makeInstall(const std::string& prefix, const std::string& identifier, std::int64_t build,
                        const std::string& program = standInProgram(), const std::string& extraInfo = {});

} // namespace brightnook::test
