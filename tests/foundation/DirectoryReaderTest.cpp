#include "core/platform/DirectoryReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace brightnook {
namespace {

// A subfolder that was replaced by a link after its folder was listed must not
// be entered, however it is opened; only the walked folder itself may be a link.
TEST(DirectoryReader, LinkInAFoldersPlaceIsOpenedOnlyWhenAsked) {
    test::TempDir dir;
    test::writeFile(dir / "real/inside.txt", "x");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);

    platform::DirectoryReader reader;
    ASSERT_TRUE(reader.open(dir.path()));
    const auto parent = reader.keepOpen();
    ASSERT_TRUE(parent);

    struct Case {
        const char* name;
        bool followed, byPath, relative;
    } const cases[] = {
        {"real", true, true, true},
        {"link", true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reader.open(dir / c.name), c.followed) << c.name;
        EXPECT_EQ(reader.open(dir / c.name, /*followLink=*/false), c.byPath) << c.name;
        EXPECT_EQ(reader.open(*parent, c.name, dir / c.name), c.relative) << c.name;
    }
    reader.close();
}

} // namespace
} // namespace brightnook
