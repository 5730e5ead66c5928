#include "SlimFixture.h"

#include "support/Sandbox.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace brightnook::test {

std::string makeApp(const std::string& folder, const SlimAppSpec& spec) {
    const std::string bundle = folder + "/" + spec.name + ".app";
    const std::string contents = bundle + "/Contents";
    makeFolders(contents + "/MacOS");
    writePropertyList(contents + "/Info.plist",
                      plistDictionary({{"CFBundleIdentifier", plistString(spec.bundleID)},
                                       {"CFBundleExecutable", plistString(spec.name)}}));
    std::filesystem::copy_file(machOFixture(spec.executable), contents + "/MacOS/" + spec.name);
    for (const auto& [path, content] : spec.files) writeFile(contents + "/" + path, content);
    for (const auto& [path, fixture] : spec.programs) {
        makeFolders(std::filesystem::path(contents + "/" + path).parent_path().string());
        std::filesystem::copy_file(machOFixture(fixture), contents + "/" + path);
    }
    if (spec.seal && !sealBundle(bundle, spec.sealOptions)) throw std::runtime_error("cannot seal " + bundle);
    return bundle;
}

InstalledApp installedApp(const std::string& bundle, const std::string& name, const std::string& bundleID) {
    InstalledApp app;
    app.url = bundle;
    app.name = name;
    app.bundleID = bundleID;
    app.executableName = name;
    app.architectures = {CPUFamily::arm, CPUFamily::intel};
    return app;
}

void flipByte(const std::string& path, std::size_t offset) {
    std::string bytes = readFile(path);
    if (offset >= bytes.size()) throw std::runtime_error("no such byte");
    bytes[offset] = static_cast<char>(~bytes[offset]);
    struct stat status {};
    ::stat(path.c_str(), &status);
    writeFile(path, bytes);
    ::chmod(path.c_str(), status.st_mode & 07777);
}

} // namespace brightnook::test
