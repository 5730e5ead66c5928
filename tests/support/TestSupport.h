// Small helpers shared by every test suite.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brightnook::test {

// A fresh folder below the system's temp folder, removed with everything in
// it when the object goes away. The path is canonical (no symbolic links).
class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

private:
    std::string path_;
};

// Whether anything, a dangling link included, stands at `path`.
bool exists(const std::string& path);

// Writes `content` to `path`, creating the missing parent folders.
void writeFile(const std::string& path, std::string_view content);
// The whole content of a file, or an empty string when it cannot be read.
std::string readFile(const std::string& path);
// Makes the folder and its missing parents.
void makeFolders(const std::string& path);

// Makes `top` and a chain of `levels` - 1 folders "d" nested below it, each
// of the `levels` folders holding a file "file" with `content`. Made relative
// to folder descriptors, so the deepest paths may pass PATH_MAX. False when a
// level could not be made.
bool makeDeepTree(const std::string& top, int levels, std::string_view content);

// True when CI=true is set in the environment.
bool inCI();
// The full path of an executable found on PATH (or given as an absolute
// path), or empty when it is missing.
std::string findTool(std::string_view name);

// Runs `body` in a forked child that first drops to uid/gid 65534 (nobody),
// so permission checks hold even when the suite runs as root. Returns the
// child's exit status (0..255), or -1 when the child could not run.
int runAsNobody(const std::function<int()>& body);

} // namespace brightnook::test

// Skips the test when a fixture tool is missing; in CI a missing tool fails it.
#define BRIGHTNOOK_REQUIRE_TOOL(var, name)                                                \
    const std::string var = ::brightnook::test::findTool(name);                           \
    do {                                                                                  \
        if (var.empty()) {                                                                \
            if (::brightnook::test::inCI()) FAIL() << "missing fixture tool: " << (name); \
            GTEST_SKIP() << "missing fixture tool: " << (name);                           \
        }                                                                                 \
    } while (0)
