#include "core/platform/DirectoryReader.h"
#include "core/platform/TreeRemoval.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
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

// A path too long for one call (past PATH_MAX) is opened in pieces, and opens
// as it would were it short: links on the way are followed, and only a link
// at the end is refused when asked. Every name on the way is a link here, so
// wherever the pieces are cut, each ends at one.
TEST(DirectoryReader, LongPathTreatsLinksAsAShortOneDoes) {
    test::TempDir dir;
    struct Guard {
        std::string top;
        ~Guard() { platform::removeTree(top); } // the chain is deeper than TempDir reaches
    } chain{dir / "chain"};
    // chain/R/R/... and beside every R a link L to it.
    const std::string real(200, 'r'), link(200, 'l');
    const int levels = 24;
    auto build = [&] {
        test::makeFolders(chain.top);
        int at = ::open(chain.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; at >= 0 && level < levels; ++level) {
            const bool made =
                ::mkdirat(at, real.c_str(), 0755) == 0 && ::symlinkat(real.c_str(), at, link.c_str()) == 0;
            const int next = made ? ::openat(at, real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            ::close(at);
            at = next;
        }
        if (at < 0) return false;
        ::close(at);
        return true;
    };
    ASSERT_TRUE(build());

    platform::DirectoryReader reader;
    for (const int links : {2, levels - 2}) {
        std::string through = chain.top;
        for (int i = 0; i < links; ++i) through += "/" + link;
        const bool tooLong = through.size() >= PATH_MAX;
        ASSERT_EQ(tooLong, links > 2);
        struct Case {
            const std::string& last;
            bool followLink, opened;
        } const cases[] = {
            {real, false, true},
            {link, true, true},
            {link, false, false},
        };
        for (const Case& c : cases) {
            const bool opened = reader.open(through + "/" + c.last, c.followLink);
            EXPECT_EQ(opened, c.opened) << (tooLong ? "long" : "short") << " path to " << c.last.front()
                                        << ", followLink " << c.followLink;
            std::vector<platform::DirectoryEntry> entries;
            if (opened) {
                EXPECT_TRUE(reader.nextBatch(entries)) << "opened for reading";
            }
        }
    }
    reader.close();
}

} // namespace
} // namespace brightnook
