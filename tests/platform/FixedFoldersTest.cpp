#include "core/platform/Descriptor.h"
#include "core/platform/FixedFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace brightnook;
using namespace brightnook::test;
namespace fs = std::filesystem;

// A folder's handle finds it wherever it is moved on its file system, and
// tells once it is removed; asked on another file system, or by a process
// without the administrator's right to ask, it tells nothing either way.
TEST(FixedFolders, AHandleFindsAFolderWhereverItMovesAndTellsOnceItIsGone) {
    TempDir dir;
    makeFolders(dir / "first/App");
    makeFolders(dir / "second");
    const platform::Descriptor on(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(on);
    std::optional<std::string> handle;
    {
        const platform::Descriptor app(platform::openFolderWithoutLinks(dir / "first/App"));
        ASSERT_TRUE(app);
        handle = platform::folderHandle(app.get());
    }
    if (!handle) GTEST_SKIP() << "the file system of " << dir.path() << " gives no handles";
    // Only the administrator may ask by handle; anybody else learns nothing.
    const bool mayAsk = ::geteuid() == 0;
    const auto answer = [&](platform::HandleAnswer asRoot) {
        return mayAsk ? asRoot : platform::HandleAnswer::unknown;
    };

    EXPECT_EQ(platform::findByHandle(on.get(), *handle), answer(platform::HandleAnswer::there));
    fs::rename(dir / "first", dir / "second/moved");
    EXPECT_EQ(platform::findByHandle(on.get(), *handle), answer(platform::HandleAnswer::there));
    // Asked on another file system.
    const platform::Descriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs here {
    }, there{};
    if (proc && ::fstatfs(on.get(), &here) == 0 && ::fstatfs(proc.get(), &there) == 0 &&
        std::memcmp(&here.f_fsid, &there.f_fsid, sizeof here.f_fsid) != 0) {
        EXPECT_EQ(platform::findByHandle(proc.get(), *handle), platform::HandleAnswer::unknown);
    }
    // A folder made where it was is another.
    makeFolders(dir / "first/App");
    fs::remove_all(dir / "second/moved");
    EXPECT_EQ(platform::findByHandle(on.get(), *handle), answer(platform::HandleAnswer::gone));
    // Bytes that are no handle tell nothing.
    EXPECT_EQ(platform::findByHandle(on.get(), "no handle"), platform::HandleAnswer::unknown);
}
