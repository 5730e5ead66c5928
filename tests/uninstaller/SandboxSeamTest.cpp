#include "app/window/Application.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

TEST(SandboxSeam, AFolderNamedInTheEnvironmentReplacesTheLivePaths) {
    test::TempDir root;
    const SystemPaths sandboxed = Application::startupPaths(root.path().c_str());
    EXPECT_EQ(sandboxed, SystemPaths::sandbox(root.path()));
    ASSERT_TRUE(sandboxed.trashOverride);

    test::writeFile(root / "file", "x");
    for (const char* value : {static_cast<const char*>(nullptr), "", "/nonexistent/brightnook"})
        EXPECT_EQ(Application::startupPaths(value), SystemPaths::live()) << (value ? value : "(unset)");
    EXPECT_EQ(Application::startupPaths((root / "file").c_str()), SystemPaths::live());
}

} // namespace
} // namespace brightnook
