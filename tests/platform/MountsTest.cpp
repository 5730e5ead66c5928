/*
 * Checks how mountinfo text becomes a list of mount points and how mountPointsBelow picks the
 * points beneath a folder. The first two tests feed prepared text: escapes are decoded, short
 * lines dropped and repeated points listed once, and the folder is resolved before its whole
 * components are compared. The last test mounts real tmpfs folders inside a private mount
 * namespace and reads this process's own table.
 */
#include "core/platform/Mounts.h"

#include "support/MountNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace brightnook {
namespace {

using Points = std::vector<std::string>;

// Each case gives raw text to parseMountPoints. The mount point is the fifth field, where a
// backslash with three octal digits stands for one byte; any other backslash is kept as written.
TEST(Mounts, MountinfoLinesGiveTheirDecodedMountPoints) {
    struct Case {
        const char* label;
        std::string text;
        Points points;
    } const cases[] = {
        {"plain lines", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n25 22 0:5 / /proc rw - proc proc rw\n", {"/", "/proc"}},
        {"optional fields",
         "36 35 98:0 /mnt1 /mnt/two rw,noatime master:1 shared:2 propagate_from:3 - ext3 /dev/root rw",
         {"/mnt/two"}},
        {"no optional fields, bind of a subfolder", "40 22 8:1 /srv/data /data rw - ext4 /dev/sda1 rw", {"/data"}},
        {"escaped space, tab, newline, backslash",
         "41 22 0:40 / /media/My\\040Disk\\011tab\\012line\\134back rw - tmpfs none rw",
         {"/media/My Disk\ttab\nline\\back"}},
        {"backslashes that are no escapes stay",
         "42 22 0:41 / /a\\9x rw - tmpfs none rw\n43 22 0:42 / /b\\400 rw - tmpfs none rw\n"
         "44 22 0:43 / /c\\04 rw - tmpfs none rw",
         {"/a\\9x", "/b\\400", "/c\\04"}},
        {"bytes that are not UTF-8 stay", "45 22 0:44 / /m/\xff\xfe rw - tmpfs none rw", {"/m/\xff\xfe"}},
        {"short and empty lines are left out", "\n1 2 3 4\n\n46 22 0:45 / /ok rw - tmpfs none rw\n", {"/ok"}},
        {"a point mounted over again is listed once",
         "47 22 0:46 / /m rw - tmpfs a rw\n48 47 0:47 / /m rw - tmpfs b rw\n49 22 0:48 / /n rw - tmpfs c rw",
         {"/m", "/n"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::parseMountPoints(c.text), c.points) << c.label;
}

TEST(Mounts, BelowComparesWholeComponentsOfTheResolvedFolder) {
    test::TempDir dir;
    const std::string a = dir / "a";
    test::makeFolders(a);
    ASSERT_EQ(::symlink(a.c_str(), (dir / "link").c_str()), 0);
    std::string text;
    int id = 50;
    // a + "b" shares a's characters but not its last component, so it must not count as below a.
    // Neither is a itself.
    for (const std::string& point :
         {std::string("/"), dir.path(), a, a + "b", a + "/b", a + "/b/c", std::string("/elsewhere")})
        text += std::to_string(id++) + " 1 0:1 / " + point + " rw - tmpfs none rw\n";

    const Points below{a + "/b", a + "/b/c"};
    EXPECT_EQ(platform::mountPointsBelow(a, text), below);
    EXPECT_EQ(platform::mountPointsBelow(a + "/", text), below);
    // The link and the a/../a form both resolve to a, so they give the same list.
    EXPECT_EQ(platform::mountPointsBelow(dir / "link", text), below);
    EXPECT_EQ(platform::mountPointsBelow(dir / "a/../a", text), below);
    // Seen from "/", every listed point except "/" itself is below.
    EXPECT_EQ(platform::mountPointsBelow("/", text),
              (Points{dir.path(), a, a + "b", a + "/b", a + "/b/c", "/elsewhere"}));
    // A folder that does not exist yields no points.
    EXPECT_EQ(platform::mountPointsBelow(dir / "missing", text), Points{});
}

// Real mounts, with names that mountinfo has to escape.
TEST(Mounts, BelowListsTheMountsOfThisNamespace) {
    test::TempDir dir;
    const std::string plain = dir / "plain";
    const std::string odd = dir / "odd name\twith\nall\\of them";
    test::makeFolders(plain);
    test::makeFolders(odd);

    std::string output;
    // Each failing step returns its own status. The printed points land in output, which is shown
    // when the test fails.
    const int status = test::runInPrivateMounts(
        [&] {
            if (!test::mountTmpfs(plain) || !test::mountTmpfs(odd)) return 2;
            test::makeFolders(plain + "/inner");
            if (!test::mountTmpfs(plain + "/inner")) return 3;
            const Points below = platform::mountPointsBelow(dir.path());
            for (const std::string& point : below) std::printf("[%s]\n", point.c_str());
            // The expected order follows the order of mounting, so inner, mounted last, comes
            // after odd.
            if (below != Points{plain, odd, plain + "/inner"}) return 4;
            if (platform::mountPointsBelow(plain) != Points{plain + "/inner"}) return 5;
            const Points all = platform::mountPoints();
            // The whole table must hold "/" and more points than the three below dir.
            if (std::find(all.begin(), all.end(), "/") == all.end() || all.size() <= below.size()) return 6;
            return 0;
        },
        &output);
    // Skips when the status shows that no private mount namespace could be set up.
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

} // namespace
} // namespace brightnook
