/*
 * Builds sample app bundles from Mach-O fixtures and changes or inspects them in place for
 * slimming tests. A bundle is laid out under a folder and sealed only once its content is final,
 * and helpers then alter bytes, owners or modes. Snapshots of owners, modes and access lists come
 * back as sorted text, so two trees compare equal regardless of traversal order. Access lists and
 * inode flags go through getfacl and chattr in a shell, with every path single-quoted first.
 */
#include "SlimFixture.h"

#include "support/Sandbox.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    // Sealing comes last so that the seal covers every file written above. A failed seal throws
    // rather than returning an unsealed bundle.
    if (spec.seal && !sealBundle(bundle, spec.sealOptions)) throw std::runtime_error("cannot seal " + bundle);
    return bundle;
}

InstalledApp installedApp(const std::string& bundle, const std::string& name, const std::string& bundleID) {
    InstalledApp app;
    app.url = bundle;
    app.name = name;
    app.bundleID = bundleID;
    // The executable takes the app's name, the same rule `makeApp` uses when it copies the
    // executable in.
    app.executableName = name;
    app.architectures = {CPUFamily::arm, CPUFamily::intel};
    return app;
}

void flipByte(const std::string& path, std::size_t offset) {
    std::string bytes = readFile(path);
    if (offset >= bytes.size()) throw std::runtime_error("no such byte");
    // Inverts every bit of one byte, so 0x41 becomes 0xBE. An offset at or past the end throws
    // instead of growing the file.
    bytes[offset] = static_cast<char>(~bytes[offset]);
    struct stat status {};
    ::stat(path.c_str(), &status);
    writeFile(path, bytes);
    ::chmod(path.c_str(), status.st_mode & 07777);
}

std::vector<std::string> ownersAndModes(const std::string& tree) {
    std::vector<std::string> rows;
    // Uses `lstat`, so a link is described by itself, not its target. Rows look like "Resources/x
    // 501:20 0644", and a link shows "link" in place of a mode. A path that cannot be stat'ed
    // gives a "missing" row.
    const auto add = [&](const std::filesystem::path& path, const std::string& below) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            rows.push_back(below + " missing");
            return;
        }
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        rows.push_back(below + " " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) +
                       (S_ISLNK(status.st_mode) ? std::string(" link") : " " + std::string(mode)));
    };
    add(tree, ".");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        add(entry.path(), std::filesystem::relative(entry.path(), tree).string());
    // Sorting removes the directory iterator's arbitrary order, so snapshots of equal trees
    // compare equal.
    std::sort(rows.begin(), rows.end());
    return rows;
}

namespace {

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    // Each embedded quote closes the quoting, adds an escaped quote and reopens it: `it's` becomes
    // 'it'\''s'.
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

} // namespace

std::vector<std::string> accessListsOf(const std::string& tree) {
    // `-R -P -n` walks physically without following links and prints numeric ids. Stderr is merged
    // so that a failure's text reaches the exception.
    const std::string command = "cd " + shellQuoted(tree) + " && getfacl -R -P -n . 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run getfacl");
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    if (::pclose(pipe) != 0) throw std::runtime_error("getfacl failed: " + output);
    std::vector<std::string> blocks;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find("\n\n", start);
        if (end == std::string::npos) end = output.size();
        if (end > start) blocks.push_back(output.substr(start, end - start));
        // Output is split on blank lines into one block per entry. Steps of 2 skip the "\n\n"
        // separator, and empty blocks are dropped.
        start = end + 2;
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

InodeFlags::~InodeFlags() {
    // Clears the immutable and append-only flags across the tree so that it can be deleted
    // afterwards. The result is ignored because a destructor must not throw.
    [[maybe_unused]] const int cleared =
        std::system(("chattr -R -f -ia " + shellQuoted(tree_) + " >/dev/null 2>&1").c_str());
}

bool InodeFlags::set(const std::string& flags, const std::string& path) const {
    // True only when chattr exits with status 0. Any failure output is discarded.
    return std::system(("chattr " + flags + " " + shellQuoted(path) + " >/dev/null 2>&1").c_str()) == 0;
}

void mixOwners(const std::string& bundle, uid_t other, gid_t topGroup, const SealOptions& seal) {
    const std::string resources = bundle + "/Contents/Resources";
    makeFolders(resources + "/Private");
    writeFile(resources + "/others-secret", "only its owner reads this");
    writeFile(resources + "/Private/key", "root and its group read this");
    std::filesystem::create_symlink("others-secret", resources + "/others-link");
    // The bundle is sealed before owners and modes change, so the seal records content alone. The
    // chown calls below need root, and any failing call throws.
    if (!sealBundle(bundle, seal)) throw std::runtime_error("cannot seal " + bundle);
    const auto must = [](int result) {
        if (result != 0) throw std::runtime_error("cannot give an entry its owner");
    };
    must(::chown((resources + "/others-secret").c_str(), other, other));
    must(::chmod((resources + "/others-secret").c_str(), 0600));
    // `lchown` changes the link itself, not the file it names.
    must(::lchown((resources + "/others-link").c_str(), other, other));
    must(::chown((resources + "/Private").c_str(), 0, 0));
    must(::chmod((resources + "/Private").c_str(), 0750));
    must(::chown((resources + "/Private/key").c_str(), 0, 0));
    must(::chmod((resources + "/Private/key").c_str(), 0640));
    must(::chown(bundle.c_str(), 0, topGroup));
}

} // namespace brightnook::test
