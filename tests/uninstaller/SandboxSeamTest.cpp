/*
 * Checks how Application chooses its paths at startup and where it keeps thumbnails. A value
 * naming an existing folder gives sandboxed paths with a trash override, while anything else gives
 * the live paths; the thumbnail folder follows the sandbox, or XDG_CACHE_HOME for live paths.
 */
#include "app/window/Application.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brightnook {
namespace {

TEST(SandboxSeam, AFolderNamedInTheEnvironmentReplacesTheLivePaths) {
    test::TempDir root;
    const SystemPaths sandboxed = Application::startupPaths(root.path().c_str());
    EXPECT_EQ(sandboxed, SystemPaths::sandbox(root.path()));
    ASSERT_TRUE(sandboxed.trashOverride);

    test::writeFile(root / "file", "x");
    // Null, empty and missing folders all fall back to the live paths, and the next check shows
    // that an existing regular file does too.
    for (const char* value : {static_cast<const char*>(nullptr), "", "/nonexistent/brightnook"})
        EXPECT_EQ(Application::startupPaths(value), SystemPaths::live()) << (value ? value : "(unset)");
    EXPECT_EQ(Application::startupPaths((root / "file").c_str()), SystemPaths::live());
}

// A sandbox keeps its previews to itself; the live paths share the desktop's
// thumbnail cache ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails).
TEST(SandboxSeam, ThumbnailsStayInsideTheSandbox) {
    test::TempDir root;
    EXPECT_EQ(Application::thumbnailFolder(SystemPaths::sandbox(root.path())), root.path() + "/home/.cache/thumbnails");

    // The variable is saved here and restored at the end, since setenv changes it for the whole
    // test process.
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    SystemPaths live = SystemPaths::live();
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    EXPECT_EQ(Application::thumbnailFolder(live), root.path() + "/cache/thumbnails");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    // With the relative XDG_CACHE_HOME just set ignored, the expectation falls back to HOME when
    // it starts with '/', else to this live.home.
    live.home = root.path();
    const char* home = std::getenv("HOME");
    EXPECT_EQ(Application::thumbnailFolder(live),
              std::string(home && *home == '/' ? home : root.path().c_str()) + "/.cache/thumbnails");
    if (before)
        ::setenv("XDG_CACHE_HOME", before->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
} // namespace brightnook
