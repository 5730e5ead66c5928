/*
 * Tests how a DuplicateGroup picks the copies to suggest for removal and how DuplicateFile
 * equality and hashing treat its fields. The group's first file is its keeper. Every other file is
 * suggested unless it carries a project.
 */
#include "core/duplicates/DuplicateRecords.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

DuplicateFile copyAt(const std::string& path, std::int64_t reclaimable, std::optional<std::string> project = {}) {
    DuplicateFile file;
    file.url = path;
    file.size = 10;
    file.reclaimable = reclaimable;
    file.project = std::move(project);
    return file;
}

TEST(DuplicateRecords, SuggestedLeavesOutTheKeeperAndEveryCopyInAProject) {
    const DuplicateGroup group{"h",
                               {copyAt("/k", 1, "Music"), copyAt("/a", 2), copyAt("/p", 4, "REAPER"), copyAt("/b", 8)}};
    const auto suggested = group.suggested();
    ASSERT_EQ(suggested.size(), 2u);
    EXPECT_EQ(suggested[0].url, "/a");
    EXPECT_EQ(suggested[1].url, "/b");
    // Only "/a" and "/b" are suggested, so the reclaimable total is 2 + 8 = 10. The keeper's 1 and
    // the "REAPER" copy's 4 are left out.
    EXPECT_EQ(group.suggestedReclaimable(), 10);

    const DuplicateGroup allInProjects{"h", {copyAt("/k", 1), copyAt("/p", 4, "REAPER")}};
    EXPECT_TRUE(allInProjects.suggested().empty());
    EXPECT_EQ(allInProjects.suggestedReclaimable(), 0);

    const DuplicateGroup single{"h", {copyAt("/dir/only.bin", 3)}};
    EXPECT_TRUE(single.suggested().empty());
    EXPECT_EQ(single.name(), "only.bin");
    EXPECT_EQ(single.size(), 10);
    EXPECT_EQ(single.keeper().url, "/dir/only.bin");
}

TEST(DuplicateRecords, EqualityCoversTheSixFieldsButNotWhichInodeHeldTheCopy) {
    DuplicateFile a = copyAt("/x", 1);
    DuplicateFile b = a;
    b.device = 7;
    b.inode = 99;
    b.stamp = FileStamp{7, 99, 10, 1, 2, 3, 4, 1};
    // Device, inode and stamp differ between the two, yet they compare equal and hash alike.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DuplicateFile>{}(a), std::hash<DuplicateFile>{}(b));

    b.modified = 5;
    EXPECT_EQ(a.id(), b.id());
    // A different modified time keeps the same id but breaks equality.
    EXPECT_NE(a, b);
    a.modified = 5;
    a.project = "Music";
    EXPECT_NE(a, b);
}

} // namespace
} // namespace brightnook
