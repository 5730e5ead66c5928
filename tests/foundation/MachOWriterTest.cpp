/*
 * Checks MachO::writeArmOnly, which copies the arm slices of a universal file to a destination,
 * against llvm-lipo output, a hand-computed aligned layout, and a set of refusals and POSIX
 * failures. Sources come from fixtures or from FatRecord lists built by fatFileBytes, and each
 * test first parses the source with MachO::fatFile. It then passes that parsed header together
 * with the source path, so the writer may meet a file that has changed since it was read. A
 * success result converts to false, and failures compare equal to a WriteError value or a
 * std::errc code.
 */
#include "core/foundation/MachO.h"

#include "support/MachOFixtures.h"
#include "support/TestSupport.h"

#include "core/platform/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using namespace brightnook::test;

namespace {

// CPU type words placed in FatRecord entries; the writer keeps only slices whose type is the one
// named arm64 here.
constexpr std::uint32_t x86_64 = 0x01000007;
constexpr std::uint32_t arm64 = 0x0100000C;

// A source whose slices hold distinct bytes, so a copy from the wrong offset shows.
std::string patternedFat(const std::vector<FatRecord>& records, std::size_t fileSize) {
    // The false form is the one these small files use; the four-GiB test below passes true for
    // 64-bit records.
    std::string bytes = fatFileBytes(false, records, fileSize);
    // Each slice's first four bytes stay as fatFileBytes wrote them. The rest depend on both slice
    // offset and position: at offset 0x1000 with i = 4 the byte is (256 + 28) & 0xFF = 28.
    for (const FatRecord& r : records)
        for (std::uint64_t i = 4; i < r.size; ++i)
            bytes[r.offset + i] = static_cast<char>((r.offset / 16 + i * 7) & 0xFF);
    return bytes;
}

// lstat reports a link's own mode rather than its target's. The mask keeps the permission, setuid,
// setgid and sticky bits. Because status is zeroed, a failed call yields 0.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A sparse file of `size` bytes holding `header` at 0 and a thin magic at each offset.
void writeSparse(const std::string& path, const std::string& header, std::uint64_t size,
                 const std::vector<std::uint64_t>& magics) {
    // O_TRUNC lets each loop case reuse a path without leftover bytes.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    // Each record offset gets a thin magic so fatFile accepts the slice without any of its body
    // being written.
    for (const auto offset : magics) ASSERT_EQ(::pwrite(fd, "\xCF\xFA\xED\xFE", 4, off_t(offset)), 4);
    // Extending with ftruncate leaves a hole, so a source past four GiB costs almost no disk
    // space.
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

} // namespace

// With a single arm slice the output is that bare slice, with no fat header, so its size equals
// the slice size.
TEST(MachOWriter, TwoSliceFileThinsLikeLipo) {
    BRIGHTNOOK_REQUIRE_TOOL(lipo, "llvm-lipo-14");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");
    TempDir dir;
    const auto fat = MachO::fatFile(universal);
    ASSERT_TRUE(fat.has_value());

    // An existing destination is truncated, not appended to.
    writeFile(dir / "ours", std::string(200000, 'x'));
    EXPECT_FALSE(MachO::writeArmOnly(*fat, universal, dir / "ours"));
    const auto lipoRun = platform::runProcess(lipo, {universal, "-thin", "arm64", "-output", dir / "lipo"});
    ASSERT_EQ(lipoRun.exitCode, 0) << lipoRun.errorOutput;
    const std::string ours = readFile(dir / "ours");
    EXPECT_EQ(ours.size(), fat->armSlices().at(0).size);
    EXPECT_TRUE(ours == readFile(dir / "lipo")) << "differs from llvm-lipo -thin arm64";
}

TEST(MachOWriter, ThreeSliceFileKeepsBothArmSlices) {
    BRIGHTNOOK_REQUIRE_TOOL(lipo, "llvm-lipo-14");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(three, "universal3");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64e, "arm64e");
    TempDir dir;
    const auto fat = MachO::fatFile(three);
    ASSERT_TRUE(fat.has_value());
    // With two arm slices left, the output stays a fat file, and llvm-lipo -info must list both
    // arm types in source order.
    ASSERT_FALSE(MachO::writeArmOnly(*fat, three, dir / "out"));

    const auto info = platform::runProcess(lipo, {"-info", dir / "out"});
    ASSERT_EQ(info.exitCode, 0) << info.errorOutput;
    EXPECT_NE(info.output.find("are: arm64 arm64e"), std::string::npos) << info.output;

    const auto out = MachO::fatFile(dir / "out");
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->slices.size(), 2u);
    const std::string bytes = readFile(dir / "out");
    const std::string thin[] = {readFile(arm), readFile(arm64e)};
    const auto sourceSlices = fat->armSlices();
    for (std::size_t i = 0; i < 2; ++i) {
        const MachO::Slice& slice = out->slices[i];
        const MachO::Slice& source = sourceSlices[i];
        EXPECT_EQ(slice.cpuType, source.cpuType);
        EXPECT_EQ(slice.cpuSubtype, source.cpuSubtype);
        EXPECT_EQ(slice.alignment, source.alignment);
        // Each new offset must be a multiple of 2^alignment, for example 16384 for exponent 14.
        EXPECT_EQ(slice.offset % (1u << slice.alignment), 0u);
        EXPECT_TRUE(bytes.substr(slice.offset, slice.size) == thin[i]);
    }
    // The second slice's subtype word is copied through unchanged, high bits included.
    EXPECT_EQ(out->slices[1].cpuSubtype, 0x80000002u);
    // No padding follows the last slice; the file ends exactly where that slice ends.
    EXPECT_EQ(bytes.size(), out->slices[1].offset + out->slices[1].size);
    // The same layout llvm-lipo -create gives the two arm slices.
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(armPair, "universal-arm");
    EXPECT_TRUE(bytes == readFile(armPair)) << "differs from llvm-lipo -create arm64 arm64e";
}

// The header is 8 bytes plus 20 per kept slice, 48 in all, rounded up to 16384. The first slice
// ends at 16384 + 100000 = 116384, which rounds up to 8 × 16384 = 131072.
TEST(MachOWriter, LaysOutSlicesAtTheirAlignment) {
    // Two arm slices with exponent 14: the first 100,000 bytes long goes to
    // 16384, the second to 131072; the Intel slice between them is dropped.
    TempDir dir;
    const std::vector<FatRecord> records = {
        {arm64, 0, 0x1000, 100000, 14},
        {x86_64, 3, 0x20000, 0x800, 12},
        {arm64, 0x80000002, 0x30000, 0x900, 14},
    };
    writeFile(dir / "src", patternedFat(records, 0x30900));
    const auto fat = MachO::fatFile(dir / "src");
    ASSERT_TRUE(fat.has_value());
    ASSERT_FALSE(MachO::writeArmOnly(*fat, dir / "src", dir / "out"));

    const std::string source = readFile(dir / "src");
    const std::string out = readFile(dir / "out");
    std::string header;
    // Expected header: magic and slice count, then cputype, subtype, offset, size and the
    // alignment exponent for each kept slice.
    appendBigEndian32(header, 0xCAFEBABE);
    appendBigEndian32(header, 2);
    for (const auto& [type, subtype, offset, size] :
         {std::tuple{arm64, 0u, 16384u, 100000u}, std::tuple{arm64, 0x80000002u, 131072u, 0x900u}}) {
        for (const auto word : {type, subtype, offset, size, 14u}) appendBigEndian32(header, word);
    }
    ASSERT_EQ(out.size(), 131072u + 0x900);
    EXPECT_TRUE(out.substr(0, 48) == header);
    // The gap between the header and the first slice must be zero-filled.
    EXPECT_TRUE(out.substr(48, 16384 - 48) == std::string(16384 - 48, '\0'));
    // The source offsets 0x1000 and 0x30000 differ from the new ones, so the patterned bytes
    // expose a copy taken from the wrong place.
    EXPECT_TRUE(out.substr(16384, 100000) == source.substr(0x1000, 100000));
    EXPECT_TRUE(out.substr(131072) == source.substr(0x30000, 0x900));
}

TEST(MachOWriter, NoArmSliceLeavesAnEmptyDestination) {
    TempDir dir;
    writeFile(dir / "src", patternedFat({{x86_64, 3, 0x1000, 0x100, 12}}, 0x1100));
    writeFile(dir / "out", "old content");
    const auto fat = MachO::fatFile(dir / "src");
    ASSERT_TRUE(fat.has_value());
    // With no arm slice the write fails as a corrupt source, yet the destination was already
    // opened and truncated, so its old content is gone.
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "out"), MachO::WriteError::fileReadCorruptFile);
    EXPECT_EQ(readFile(dir / "out"), "");
}

// Case one: 0x4000 + 0xFFFFF000 = 0x100003000, rounded up to 0x100004000, which does not fit a
// 32-bit offset. Case two: the size 0x100000000 itself does not fit. Both must fail before any
// byte is written.
TEST(MachOWriter, OutputsBeyondFourGiBAreRefusedBeforeWriting) {
    // Sparse sources with 64-bit records; nothing of them is read.
    const std::uint64_t big = 0xFFFFF000;
    struct Case {
        const char* name;
        std::vector<FatRecord> records;
        std::uint64_t fileSize;
    };
    const Case cases[] = {
        {"second slice's new offset",
         {{arm64, 0, 0x4000, big, 14}, {arm64, 2, 0x4000 + big + 0x1000, 0x1000, 14}},
         0x4000 + big + 0x2000},
        {"a slice's size",
         {{arm64, 0, 0x4000, 0x1000, 14}, {arm64, 2, 0x8000, 0x100000000ull, 14}},
         0x8000 + 0x100000000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::uint64_t> magics;
        for (const auto& r : c.records) magics.push_back(r.offset);
        // Only 0x100 header bytes are real; writeSparse adds the magics and stretches the file to
        // fileSize.
        writeSparse(dir / "src", fatFileBytes(true, c.records, 0x100), c.fileSize, magics);
        const auto fat = MachO::fatFile(dir / "src");
        ASSERT_TRUE(fat.has_value());
        EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "out"), MachO::WriteError::fileWriteUnknown);
        EXPECT_EQ(readFile(dir / "out"), "");
    }
}

TEST(MachOWriter, PosixFailures) {
    TempDir dir;
    const std::vector<FatRecord> records = {{arm64, 0, 0x1000, 0x3000, 12}, {arm64, 2, 0x4000, 0x100, 12}};
    writeFile(dir / "src", patternedFat(records, 0x4100));
    const auto fat = MachO::fatFile(dir / "src");
    ASSERT_TRUE(fat.has_value());

    // The source is opened before the destination, so a missing source leaves no output file
    // behind.
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "missing", dir / "out"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(::access((dir / "out").c_str(), F_OK), -1) << "nothing is created when the source cannot be opened";
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "no/such/out"), std::errc::no_such_file_or_directory);

    // A symbolic link planted at the destination is not followed.
    writeFile(dir / "victim", "keep me");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    // The link is refused with this code, and the file it points to keeps its bytes.
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "link"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(readFile(dir / "victim"), "keep me");

    // A FIFO as the source or the destination gives an error, not a hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Only that some error comes back is checked. The point is that the call returns at all.
    EXPECT_TRUE(MachO::writeArmOnly(*fat, dir / "fifo", dir / "out2"));
    EXPECT_TRUE(MachO::writeArmOnly(*fat, dir / "src", dir / "fifo"));

    // The source itself, by its name or a hard link, is never the destination:
    // truncating it would lose the file.
    const std::string original = readFile(dir / "src");
    ASSERT_EQ(::link((dir / "src").c_str(), (dir / "hardlink").c_str()), 0);
    // A hard link has a different name but is the same file, so this check cannot rest on
    // comparing path strings. Both calls fail before truncating anything.
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "src"), std::errc::invalid_argument);
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "hardlink"), std::errc::invalid_argument);
    EXPECT_TRUE(readFile(dir / "src") == original);

    // A source shortened after its header was read: the read that meets the
    // end of the file is an I/O error, not whatever errno held before.
    ASSERT_EQ(::truncate((dir / "src").c_str(), 0x2000), 0);
    // Setting errno to ENOENT beforehand shows the writer reports io_error itself, rather than
    // passing on a stale errno.
    errno = ENOENT;
    EXPECT_EQ(MachO::writeArmOnly(*fat, dir / "src", dir / "out"), std::errc::io_error);
    // Worked size: a 0x1000 header region aligned to 4096 plus the 0x1000 slice bytes read gives
    // 0x2000.
    EXPECT_EQ(readFile(dir / "out").size(), 0x2000u) << "what was read before stays written";
}

TEST(MachOWriter, NewDestinationModeFollowsTheCreationMask) {
    TempDir dir;
    writeFile(dir / "src", patternedFat({{arm64, 0, 0x1000, 0x100, 12}}, 0x1100));
    const auto fat = MachO::fatFile(dir / "src");
    ASSERT_TRUE(fat.has_value());
    // A new file gets 0777 minus the mask: 022 gives 0755 and 077 gives 0700. The file name uses
    // the decimal mask, "out18" and "out63".
    for (const auto& [mask, mode] : {std::pair{022, 0755}, std::pair{077, 0700}}) {
        // The old umask is restored right after the call so that the mask never leaks into later
        // tests.
        const mode_t previous = ::umask(mask);
        const std::string out = dir / ("out" + std::to_string(mask));
        const auto error = MachO::writeArmOnly(*fat, dir / "src", out);
        ::umask(previous);
        EXPECT_FALSE(error);
        EXPECT_EQ(modeOf(out), mode_t(mode));
    }
}
