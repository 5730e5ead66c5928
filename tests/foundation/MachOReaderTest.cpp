/*
 * Checks how Mach-O headers are read: mapping CPU types to families, parsing fat files within
 * limits on record count, alignment, size and bounds, finding the families a thin or fat file
 * holds, and spotting Intel programs that load libraries by relative names. Most tests write
 * generated bytes to a temporary file and pass its path. fatFileBytes builds a fat header and
 * record table from Record values, and one test passes an open descriptor instead.
 */
#include "core/foundation/MachO.h"

#include "support/MachOFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using namespace brightnook::test;
using Record = FatRecord;

namespace {

// The standard Mach-O CPU type values, with the 64-bit flag in the top byte.
constexpr std::uint32_t x86_64 = 0x01000007;
constexpr std::uint32_t arm64 = 0x0100000C;

std::set<CPUFamily> familiesOf(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "file", bytes);
    return MachO::families(dir / "file");
}

} // namespace

// Family raw strings match exactly, so "Arm" and the empty string are refused. For CPU types, 12
// and 0x0100000C both give arm once the top byte is masked.
TEST(CPUFamily, RawValuesAndCPUTypes) {
    for (const auto family : {CPUFamily::arm, CPUFamily::intel, CPUFamily::other})
        EXPECT_EQ(cpuFamily(rawValue(family)), family);
    EXPECT_EQ(cpuFamily("Arm"), std::nullopt);
    EXPECT_EQ(cpuFamily(""), std::nullopt);

    EXPECT_EQ(cpuFamilyOfCPUType(12), CPUFamily::arm);
    EXPECT_EQ(cpuFamilyOfCPUType(arm64), CPUFamily::arm);
    EXPECT_EQ(cpuFamilyOfCPUType(0x0200000C), CPUFamily::arm); // arm64_32: the ABI byte is ignored
    EXPECT_EQ(cpuFamilyOfCPUType(7), CPUFamily::intel);
    EXPECT_EQ(cpuFamilyOfCPUType(x86_64), CPUFamily::intel);
    EXPECT_EQ(cpuFamilyOfCPUType(18), CPUFamily::other);
    EXPECT_EQ(cpuFamilyOfCPUType(0x0000010C), CPUFamily::other); // only the top byte is ignored
}

// Each record gives CPU type, subtype, offset, size and alignment exponent. These cases sit just
// inside the limits the next test crosses: a slice ending exactly at the file size (0x1000 + 0x100
// = 0x1100), exponent 16, size 4 and sixteen records.
TEST(MachOReader, AcceptsFatFilesWithinTheLimits) {
    struct Case {
        const char* name;
        bool wide;
        std::vector<Record> records;
        std::size_t fileSize;
    };
    const Case cases[] = {
        {"slice ends exactly at the end", false, {{arm64, 0, 0x1000, 0x100, 12}}, 0x1100},
        {"exponent 16 and size 4", false, {{arm64, 0, 0x1000, 4, 16}}, 0x1004},
        {"sixteen records", false, std::vector<Record>(16, {x86_64, 3, 0x1000, 0x10, 0}), 0x1010},
        {"overlapping slices", false, {{x86_64, 3, 0x1000, 0x200, 12}, {arm64, 0, 0x1100, 0x100, 8}}, 0x1200},
        {"64-bit records", true, {{arm64, 0x80000002, 0x4000, 0x10, 14}}, 0x4010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "fat", fatFileBytes(c.wide, c.records, c.fileSize));
        const auto fat = MachO::fatFile(dir / "fat");
        ASSERT_TRUE(fat.has_value());
        EXPECT_EQ(fat->fileSize, c.fileSize);
        ASSERT_EQ(fat->slices.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const Record& r = c.records[i];
            EXPECT_EQ(fat->slices[i], (MachO::Slice{r.cpuType, r.cpuSubtype, r.offset, r.size, r.alignment}));
        }
    }
}

TEST(MachOReader, RejectsWhatLiesOutsideItsRules) {
    const Record good{arm64, 0, 0x1000, 0x100, 12};
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string nested = fatFileBytes(false, {good}, 0x1100);
    nested.replace(0x1000, 4, std::string("\xCA\xFE\xBA\xBE", 4)); // a fat file inside a fat file
    std::string truncatedTable = fatFileBytes(false, {good, good}, 0x1100);
    // Keeps the 8-byte header, the first 20-byte record and 10 bytes of the second, so the table
    // ends mid-record.
    truncatedTable.resize(8 + 20 + 10);
    // Each case fails as a whole. Examples are a slice ending at 0x1100 in a 0x10FF-byte file, a
    // 64-bit size that wraps when added to 0x1000, and one overreaching record (0x1000 + 0x101 >
    // 0x1100) beside a good one.
    const Case cases[] = {
        {"empty", ""},
        {"seven bytes", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00", 7)},
        {"no records", fatFileBytes(false, {}, 0x100)},
        {"seventeen records", fatFileBytes(false, std::vector<Record>(17, good), 0x1100)},
        {"a class file shares the magic", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8) + std::string(64, '\0')},
        {"record table cut short", truncatedTable},
        {"slice ends a byte past the end", fatFileBytes(false, {good}, 0x10FF)},
        {"alignment exponent 17", fatFileBytes(false, {{arm64, 0, 0x1000, 0x100, 17}}, 0x1100)},
        {"size 3", fatFileBytes(false, {{arm64, 0, 0x1000, 3, 0}}, 0x1100)},
        {"slice is no thin Mach-O file", nested},
        {"offset plus size overflows", fatFileBytes(true, {{arm64, 0, 0x1000, ~0ull - 0x10, 0}}, 0x1100)},
        {"one bad record among good ones", fatFileBytes(false, {good, {x86_64, 3, 0x1000, 0x101, 0}}, 0x1100)},
        {"thin Mach-O file", std::string("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8) + std::string(24, '\0')},
    };
    // A refused file is not reported as an Intel program using bundled libraries either.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "file", c.bytes);
        EXPECT_EQ(MachO::fatFile(dir / "file"), std::nullopt);
        EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(dir / "file"));
    }
}

TEST(MachOReader, ReadsSixtyFourBitOffsetsWhole) {
    // A sparse file of 5 GiB whose only slice starts above 4 GiB: the offset's
    // upper half must be read, not dropped.
    TempDir dir;
    // 0x140000000 is 5 GiB, so the upper 32 bits of the offset are set.
    const std::uint64_t offset = 0x140000000ull;
    const std::string header = fatFileBytes(true, {{arm64, 0, offset, 0x1000, 14}}, 0x100);
    const int fd = ::open((dir / "big").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    // Puts the thin magic where the slice starts, so the slice passes the thin-file check.
    ASSERT_EQ(::pwrite(fd, "\xCF\xFA\xED\xFE", 4, offset), 4);
    // Grows the file to the slice's end without writing the gap.
    ASSERT_EQ(::ftruncate(fd, offset + 0x1000), 0);

    const auto fat = MachO::fatFile(fd);
    ASSERT_TRUE(fat.has_value());
    EXPECT_EQ(fat->slices.at(0).offset, offset);
    // The reported size follows the file's real length, not the 0x100 given when building the
    // header.
    EXPECT_EQ(fat->fileSize, offset + 0x1000);
    // The descriptor was neither moved nor closed.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(::close(fd), 0);
}

TEST(MachOReader, NonFilesGiveNothingWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0); // no writer: a blocking open would hang
    makeFolders(dir / "folder");
    for (const std::string& path : {dir / "fifo", dir / "folder", dir / "missing"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(MachO::fatFile(path), std::nullopt);
        EXPECT_TRUE(MachO::families(path).empty());
        EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(path));
    }
    EXPECT_EQ(MachO::fatFile(-1), std::nullopt);
}

// The CPU type after the magic is read in the byte order the magic implies. Bytes 0C 00 00 01 in
// the first line and 01 00 00 0C in the fourth both give arm.
TEST(MachOReader, FamiliesOfThinAndFatHeaders) {
    using F = std::set<CPUFamily>;
    const std::string pad(24, '\0');
    EXPECT_EQ(familiesOf(std::string("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8) + pad), F{CPUFamily::arm});
    EXPECT_EQ(familiesOf(std::string("\xCE\xFA\xED\xFE\x07\x00\x00\x00", 8) + pad), F{CPUFamily::intel});
    EXPECT_EQ(familiesOf(std::string("\xFE\xED\xFA\xCE\x00\x00\x00\x12", 8) + pad), F{CPUFamily::other}); // PowerPC
    EXPECT_EQ(familiesOf(std::string("\xFE\xED\xFA\xCF\x01\x00\x00\x0C", 8) + pad), F{CPUFamily::arm});
    EXPECT_EQ(familiesOf(std::string("\xCF\xFA\xED\xFE\x0C\x00\x00", 7)), F{});
    EXPECT_EQ(familiesOf("#!/bin/sh\necho hello\n"), F{});
    // A valid fat file yields the set of its slices' families.
    EXPECT_EQ(
        familiesOf(fatFileBytes(
            false, {{x86_64, 3, 0x1000, 0x10, 0}, {18, 0, 0x1000, 0x10, 0}, {arm64, 0, 0x1000, 0x10, 0}}, 0x1010)),
        (F{CPUFamily::arm, CPUFamily::intel, CPUFamily::other}));
    // A fat file the reader refused has no families, though its magic is known.
    EXPECT_EQ(familiesOf(fatFileBytes(false, {{arm64, 0, 0x1000, 0x100, 17}}, 0x1100)), F{});
}

// universal holds an Intel slice first and one arm slice as large as the thin arm file, and its
// Intel bytes match the thin Intel file. canDropIntel holds for it but not for universal-arm,
// which has no Intel bytes.
TEST(MachOReader, BuiltExecutables) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(armOnly, "universal-arm");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(three, "universal3");
    using F = std::set<CPUFamily>;

    EXPECT_EQ(MachO::families(arm), F{CPUFamily::arm});
    EXPECT_EQ(MachO::families(intel), F{CPUFamily::intel});
    EXPECT_EQ(MachO::fatFile(arm), std::nullopt);

    const auto fat = MachO::fatFile(universal);
    ASSERT_TRUE(fat.has_value());
    EXPECT_EQ(MachO::families(universal), (F{CPUFamily::arm, CPUFamily::intel}));
    ASSERT_EQ(fat->slices.size(), 2u);
    EXPECT_EQ(fat->slices[0].family(), CPUFamily::intel);
    EXPECT_EQ(fat->armSlices(), std::vector<MachO::Slice>{fat->slices[1]});
    EXPECT_EQ(fat->armSlices()[0].size, std::uint64_t(readFile(arm).size()));
    EXPECT_EQ(fat->intelBytes(), std::uint64_t(readFile(intel).size()));
    EXPECT_EQ(fat->fileSize, std::uint64_t(readFile(universal).size()));
    EXPECT_TRUE(fat->canDropIntel());

    const auto arms = MachO::fatFile(armOnly);
    ASSERT_TRUE(arms.has_value());
    EXPECT_EQ(arms->armSlices().size(), 2u);
    EXPECT_EQ(arms->intelBytes(), 0u);
    EXPECT_FALSE(arms->canDropIntel());

    const auto threeSlices = MachO::fatFile(three);
    ASSERT_TRUE(threeSlices.has_value());
    ASSERT_EQ(threeSlices->slices.size(), 3u);
    EXPECT_EQ(threeSlices->slices[2].cpuSubtype, 0x80000002u); // capability bits kept as stored
}

// Only the x86_64-bundled fixture qualifies.
TEST(MachOReader, IntelProgramsUsingBundledLibraries) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(bundled, "x86_64-bundled");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(absolute, "x86_64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(dylib, "x86_64-dylib");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");

    EXPECT_TRUE(MachO::isIntelProgramUsingBundledLibraries(bundled));
    EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(absolute));
    EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(arm));
    EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(dylib));
    EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(universal));
}

TEST(MachOReader, LoadCommandWalk) {
    // Commands: [0] a load command whose name offset points outside the buffer,
    // [1] a load command naming "@rpath/x".
    const auto command = [](std::uint32_t code, std::uint32_t size, std::uint32_t nameOffset, std::string tail) {
        // Writes code, size and name offset little-endian, then the tail. The result is padded or
        // cut to the declared size, but never below the 12 bytes just written.
        std::string c;
        appendLittleEndian32(c, code);
        appendLittleEndian32(c, size);
        appendLittleEndian32(c, nameOffset);
        c += tail;
        c.resize(std::max<std::size_t>(size, 12), '\0');
        return c;
    };
    const std::string outside = command(0xC, 24, 0x10000, "");
    const std::string rpath = command(0x80000018, 32, 12, "@rpath/x");
    const std::string absolute = command(0xC, 32, 12, "/usr/lib/x");
    struct Case {
        const char* name;
        std::uint32_t fileType, count;
        std::string commands;
        bool expected;
    };
    // A bad name offset skips just its command. A declared size under 8, or a command running past
    // the commands' total, gives false even with an @rpath command behind it. File type 6 gives
    // false as well.
    const Case cases[] = {
        {"an unreadable name only skips its command", 2, 2, outside + rpath, true},
        {"re-export and upward loads count", 2, 2, absolute + command(0x80000023, 32, 12, "@loader_path/y"), true},
        {"absolute names only", 2, 2, absolute + absolute, false},
        {"the walk stops after the header's count", 2, 1, absolute + rpath, false},
        {"no load commands", 2, 0, rpath, false},
        {"a command smaller than 8 bytes", 2, 3, command(0x19, 4, 8, "") + rpath, false},
        {"a command passing the end", 2, 1, command(0xC, 64, 12, "@rpath/x").substr(0, 40), false},
        {"a dynamic library", 6, 1, rpath, false},
        {"other commands are not read for names", 2, 1, command(0x1C, 32, 12, "@rpath/x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The command count comes from the case, and the total command size comes from the bytes
        // actually appended.
        writeFile(dir / "exe", thinIntelHeader(c.fileType, c.count, std::uint32_t(c.commands.size())) + c.commands);
        EXPECT_EQ(MachO::isIntelProgramUsingBundledLibraries(dir / "exe"), c.expected);
    }

    // Load commands of 4 MiB or more are not read at all (the file is sparse).
    TempDir dir;
    // The truncate makes the file long enough for 4 MiB of commands after the 32-byte header, so
    // the false result comes from the size limit, not from a short file.
    writeFile(dir / "huge", thinIntelHeader(2, 1, 4 * 1024 * 1024) + rpath);
    ASSERT_EQ(::truncate((dir / "huge").c_str(), 32 + 4 * 1024 * 1024), 0);
    EXPECT_FALSE(MachO::isIntelProgramUsingBundledLibraries(dir / "huge"));
}
