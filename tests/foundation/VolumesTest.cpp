/*
 * These tests check three things: that mountinfo-style text parses into mount entries, that the
 * volume list keeps one entry per real block-device file system, and that used space leaves out
 * reserved blocks. The volume test passes parsed entries and a map-backed probe, so no real device
 * is consulted. The live tests read the running system and skip when it lacks a block-device root
 * or a steady reading.
 */
#include "core/foundation/DiskUsage.h"
#include "core/platform/Mounts.h"
#include "core/platform/Volumes.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <map>
#include <optional>

namespace brightnook {
namespace {

TEST(Mounts, LinesGiveDeviceNumbersTypesAndSources) {
    // The fourth line has too few fields and is dropped. The fifth has no " - " separator, so it
    // is kept with an empty type and source.
    const auto entries = platform::parseMounts(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "36 35 98:17 /mnt1 /mnt/two rw master:1 shared:2 - btrfs /dev/my\\040disk rw\n"
        "1 2 3 4\n"
        "40 22 0:5 / /no/separator rw\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (platform::MountEntry{254, 0, "/", "/", "ext4", "/dev/vda"}));
    // The escaped "\040" in the source field comes out as a space.
    EXPECT_EQ(entries[1], (platform::MountEntry{98, 17, "/mnt1", "/mnt/two", "btrfs", "/dev/my disk"}));
    EXPECT_EQ(entries[2], (platform::MountEntry{0, 5, "/", "/no/separator", "", ""}));
}

TEST(Volumes, RealBlockDevicesOncePerFileSystem) {
    const std::string mountinfo =
        "21 27 0:20 / /proc rw - proc proc rw\n"
        "23 27 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
        "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "28 27 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
        "29 27 0:31 /@home /home rw - btrfs /dev/nvme0n1p3 rw\n"
        "30 27 0:31 /@data /srv/data rw - btrfs /dev/nvme0n1p3 rw\n" // a second subvolume
        "31 27 8:2 /var/www /www rw - ext4 /dev/sda2 rw\n"           // a bind mount
        "32 27 7:0 / /snap/core rw - squashfs /dev/loop0 rw\n"
        "33 27 0:40 / /tmp rw - tmpfs tmpfs rw\n"
        "34 27 8:16 / /media/u/Stick\\040Two rw - exfat /dev/sdb rw\n"
        "35 27 0:41 / /media/u/gone rw - ext4 /dev/sdz1 rw\n"   // no such device any more
        "36 27 0:42 / /mnt/odd rw - ext4 /dev/mapper/odd rw\n"; // answers as a loop device
    // Sources missing from this map make the probe answer nullopt, as the tmpfs, proc and
    // /dev/sdz1 lines do, and those mounts are left out.
    const std::map<std::string, platform::BlockDevice> devices{
        {"/dev/sda2", {8, 2, false, "", 500'000'000'000, "Samsung SSD 870"}},
        {"/dev/sda1", {8, 1, false, "EFI", 536'870'912, "Samsung SSD 870"}},
        {"/dev/nvme0n1p3", {259, 3, false, "home", 0, ""}},
        {"/dev/sdb", {8, 16, true, "", 32'000'000'000, "Cruzer Blade"}},
        {"/dev/loop0", {7, 0, false, "", 0, ""}},
        {"/dev/mapper/odd", {7, 9, false, "", 0, ""}},
    };
    // Counts probes of /dev/loop sources, so the test can show that loop mounts are excluded
    // before any probe.
    int probedLoops = 0;
    const auto probe = [&](const std::string& source) -> std::optional<platform::BlockDevice> {
        if (source.starts_with("/dev/loop")) ++probedLoops;
        const auto found = devices.find(source);
        if (found == devices.end()) return std::nullopt;
        return found->second;
    };
    const auto found = platform::volumes(platform::parseMounts(mountinfo), probe);
    // The second btrfs subvolume and the bind mount of 8:2 add nothing, because their file system
    // is already listed. The /dev/mapper/odd mount probes with major 7 and is left out too.
    const std::vector<platform::Volume> expected{
        {"/", "", true, false, 500'000'000'000, "Samsung SSD 870"},
        {"/boot/efi", "EFI", false, false, 536'870'912, "Samsung SSD 870"},
        {"/home", "home", false, false, 0, ""},
        {"/media/u/Stick Two", "", false, true, 32'000'000'000, "Cruzer Blade"},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(probedLoops, 0); // loop devices are left out by name, unprobed
}

TEST(Volumes, TheLiveListHoldsTheRootVolumeWhenItIsABlockDevice) {
    const auto live = platform::volumes();
    for (const auto& volume : live) EXPECT_FALSE(volume.mountPoint.empty());
    bool rootIsBlock = false;
    for (const auto& entry : platform::mounts())
        if (entry.point == "/" && platform::liveBlockDeviceProbe()(entry.source)) rootIsBlock = true;
    if (!rootIsBlock) GTEST_SKIP() << "the root file system here is not on a block device";
    ASSERT_FALSE(live.empty());
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const auto& v) { return v.isRoot && v.mountPoint == "/"; }));
}

// Blocks reserved for the superuser are free space: counting them as used
// would show a large bogus "unseen" area on every ext4 volume.
TEST(DiskUsage, UsedSpaceLeavesReservedBlocksOut) {
    // Other tests write to the same volume meanwhile: compare only a reading
    // taken while the free count held still on both sides of it.
    struct statvfs status {};
    std::optional<std::int64_t> used;
    bool steady = false;
    // Retries up to 200 times until free and total block counts match on both sides of the
    // measurement.
    for (int attempt = 0; attempt < 200 && !steady; ++attempt) {
        struct statvfs after {};
        ASSERT_EQ(::statvfs("/", &status), 0);
        used = DiskUsage::usedSpace("/");
        ASSERT_EQ(::statvfs("/", &after), 0);
        steady = status.f_bfree == after.f_bfree && status.f_blocks == after.f_blocks;
    }
    ASSERT_TRUE(used);
    if (!steady) GTEST_SKIP() << "the root volume never held still long enough to compare";
    // Used space is total minus free blocks times the fragment size: with 1000 blocks, 300 free
    // and 4096 bytes each, that is 700 × 4096 = 2,867,200.
    EXPECT_EQ(*used, static_cast<std::int64_t>((status.f_blocks - status.f_bfree) * status.f_frsize));
    const auto space = DiskUsage::volumeSpace("/");
    ASSERT_TRUE(space);
    // When free equals available, no blocks are reserved, so the strict comparison below could not
    // hold.
    if (status.f_bfree == status.f_bavail) GTEST_SKIP() << "the root volume reserves no blocks";
    EXPECT_LT(*used, space->total - space->free);
    // A path that does not exist gives no value.
    EXPECT_FALSE(DiskUsage::usedSpace("/no/such/place"));
}

} // namespace
} // namespace brightnook
