/*
 * Checks the reader of embedded code signatures against Mach-O files: the linker's own ad-hoc
 * signature, signatures made by the test builder, fat files that mix slices, deliberately damaged
 * signatures, and paths that are not regular files. The small helpers read and write 32-bit words
 * in both byte orders, little-endian for the Mach-O header and load commands and big-endian for
 * the signature blobs. placesIn finds the signature's pieces without the reader's help, so each
 * damage case can overwrite one field at a known offset and expect no answer at all. Page hashes
 * are recomputed with the test's own SHA-256 and compared slot by slot.
 */
#include "core/platform/CodeSigning.h"

#include "core/foundation/MachO.h"
#include "core/platform/Process.h"
#include "support/MachOFixtures.h"
#include "support/SignatureBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <random>

using namespace brightnook;
using namespace brightnook::test;
using platform::readEmbeddedSignature;
using platform::readSigningInfo;
using platform::SigningInfo;

namespace {

// Reads four bytes from at as little-endian, taking the highest-addressed byte first: bytes 01 02
// 03 04 give 0x04030201. There is no bounds check, so at + 4 must lie within b.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Big-endian counterpart: the same bytes 01 02 03 04 give 0x01020304.
std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Writes v most significant byte first, so be32 reads it back unchanged; b must already hold at +
// 4 bytes.
void putBE32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Least significant byte first, the inverse of le32; b must already be long enough.
void putLE32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the parts of a thin image's signature lie, found independently of the reader.
struct Places {
    std::size_t command = 0;   // the LC_CODE_SIGNATURE load command
    std::size_t superBlob = 0; // file offsets from here on
    // Offsets of the blobs with types 0 and 5 in the SuperBlob index; zero means none was found.
    std::size_t directory = 0;
    std::size_t entitlements = 0;
};

Places placesIn(const std::string& image) {
    Places places;
    // Load commands start after the 32-byte header of a 64-bit image; the command count comes from
    // offset 16 and each command's size from its second word.
    std::size_t position = 32;
    for (std::uint32_t i = 0; i < le32(image, 16); ++i) {
        if (le32(image, position) == 0x1D) places.command = position;
        position += le32(image, position + 4);
    }
    // The command's third word is the signature's file offset, usable as is only for a thin image.
    places.superBlob = le32(image, places.command + 8);
    // The SuperBlob keeps its entry count at +8 and 8-byte entries from +12, each a type followed
    // by an offset relative to the SuperBlob's start.
    for (std::uint32_t i = 0; i < be32(image, places.superBlob + 8); ++i) {
        const std::uint32_t type = be32(image, places.superBlob + 12 + 8 * i);
        const std::size_t at = places.superBlob + be32(image, places.superBlob + 16 + 8 * i);
        if (type == 0) places.directory = at;
        if (type == 5) places.entitlements = at;
    }
    return places;
}

// Every code slot holds the SHA-256 of its page of the image up to the code limit.
void expectPageHashesMatch(const std::string& image, const platform::EmbeddedSignature& signature) {
    const auto& cd = signature.codeDirectory;
    ASSERT_EQ(cd.hashType, 2);
    ASSERT_EQ(cd.hashSize, 32);
    // A zero log2 means the whole code is one page. Slots round up: a codeLimit of 10000 with
    // 4096-byte pages gives 3 slots, the last covering 1808 bytes.
    const std::uint64_t page = cd.pageSizeLog2 ? (std::uint64_t(1) << cd.pageSizeLog2) : cd.codeLimit;
    ASSERT_EQ(cd.codeSlots, (cd.codeLimit + page - 1) / page);
    for (std::uint32_t slot = 0; slot < cd.codeSlots; ++slot) {
        const std::uint64_t start = slot * page;
        // sliceOffset shifts page starts into the slice, so inside a fat file only that slice's
        // bytes are hashed.
        const std::string pageBytes = image.substr(signature.sliceOffset + start, std::min(page, cd.codeLimit - start));
        // Slot hashes lie back to back from hashOffset, 32 bytes each.
        EXPECT_TRUE(cd.bytes.substr(cd.hashOffset + 32 * slot, 32) == sha256Digest(pageBytes)) << "slot " << slot;
    }
}

// A fat file (20-byte records, alignment 14) of the given thin images.
std::string fatOf(const std::vector<std::pair<std::uint32_t, std::string>>& slices) {
    std::string out;
    // Fat header words are big-endian, unlike the thin images inside.
    appendBigEndian32(out, 0xCAFEBABE);
    appendBigEndian32(out, std::uint32_t(slices.size()));
    // The first slice starts at 0x4000, leaving room for the header and records.
    std::uint64_t cursor = 0x4000;
    std::vector<std::uint64_t> offsets;
    for (const auto& [subtype, bytes] : slices) {
        // Each record holds the CPU type copied from the thin image's own header, the caller's
        // subtype, the offset, the size and the alignment as a power of two.
        appendBigEndian32(out, le32(bytes, 4));
        appendBigEndian32(out, subtype);
        appendBigEndian32(out, std::uint32_t(cursor));
        appendBigEndian32(out, std::uint32_t(bytes.size()));
        appendBigEndian32(out, 14);
        offsets.push_back(cursor);
        // The next offset rounds up to a 0x4000 boundary: a 0x5000-byte slice at 0x4000 moves the
        // cursor to 0xC000.
        cursor = (cursor + bytes.size() + 0x3FFF) / 0x4000 * 0x4000;
    }
    for (std::size_t i = 0; i < slices.size(); ++i) {
        // Zero bytes pad the output up to each slice's recorded offset.
        out.resize(offsets[i], '\0');
        out += slices[i].second;
    }
    return out;
}

// readSigningInfo takes a path, so the bytes are first written to a fresh temporary file.
std::optional<SigningInfo> infoOfBytes(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "exe", bytes);
    return readSigningInfo(dir / "exe");
}

} // namespace

TEST(CodeSigning, LinkerAdHocSignatureHasNoTeam) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");

    // The arm64 fixture is signed, but with neither team nor entitlements.
    EXPECT_EQ(readSigningInfo(arm), (SigningInfo{std::nullopt, std::nullopt}));
    const auto signature = readEmbeddedSignature(arm);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->codeDirectory.flags & 0x2, 0x2u) << "ad hoc";
    // The signed code ends exactly where the signature's data begins.
    EXPECT_EQ(signature->codeDirectory.codeLimit, signature->dataOffset);
    EXPECT_FALSE(signature->codeDirectory.identifier.empty());
    // Reading the linker's own hashes proves the slot arithmetic (and the test's SHA-256).
    expectPageHashesMatch(readFile(arm), *signature);

    EXPECT_EQ(readSigningInfo(intel), std::nullopt) << "the linker leaves x86_64 output unsigned";
    EXPECT_FALSE(platform::isAppleAnchored(arm));
}

TEST(CodeSigning, BuiltSignaturesReadBack) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    const std::string groups = entitlementsWithGroups({"ABCDE12345.com.example.shared", "group.com.example"});
    struct Case {
        const char* name;
        std::string source;
        std::optional<std::string> team, entitlements;
    };
    // The cases cover replacing an existing signature, adding one to an unsigned image, and team
    // and entitlements each on their own.
    const Case cases[] = {
        {"arm64, ad-hoc signature replaced", arm, "ABCDE12345", groups},
        {"x86_64, signature added", intel, "ZYXWV98765", groups},
        {"team only", arm, "ABCDE12345", std::nullopt},
        {"entitlements only", intel, std::nullopt, groups},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(writeSigned(c.source, dir / "exe", c.team, c.entitlements, "com.example.tool"));
        EXPECT_EQ(readSigningInfo(dir / "exe"), (SigningInfo{c.team, c.entitlements}));
        const auto signature = readEmbeddedSignature(dir / "exe");
        ASSERT_TRUE(signature.has_value());
        EXPECT_EQ(signature->codeDirectory.identifier, "com.example.tool");
        expectPageHashesMatch(readFile(dir / "exe"), *signature);
        // Still a well-formed Mach-O file for the reader.
        EXPECT_EQ(MachO::families(dir / "exe"), MachO::families(c.source));
    }
    // Confirms the generated entitlements really hold a group, so the comparisons above are not
    // made against empty text.
    EXPECT_NE(groups.find("<string>group.com.example</string>"), std::string::npos);
}

TEST(CodeSigning, SignedFilesStayValidForLlvmTools) {
    BRIGHTNOOK_REQUIRE_TOOL(objdump, "llvm-objdump-14");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    TempDir dir;
    ASSERT_TRUE(writeSigned(intel, dir / "exe", "ABCDE12345", entitlementsWithGroups({"group.a"})));
    // An outside tool must still parse the signed file and list its signature command.
    const auto run = platform::runProcess(objdump, {"--macho", "--private-headers", dir / "exe"});
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_NE(run.output.find("LC_CODE_SIGNATURE"), std::string::npos);
}

TEST(CodeSigning, FatFilesUseTheFirstArm64Slice) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    // Signs in memory, giving bytes rather than a file, so the results can be packed into fat
    // files.
    const auto signedAs = [](const std::string& path, const std::string& team) {
        return withSignature(readFile(path), team, std::nullopt);
    };
    const std::string intelSigned = signedAs(intel, "INTELTEAM1");
    const std::string armSigned = signedAs(arm, "ARMTEAM001");
    std::string arm64eSigned = signedAs(arm, "ARM64ETEAM");
    // Sets the arm64e image's own subtype word at offset 8 to match the subtype given in its fat
    // record.
    putLE32(arm64eSigned, 8, 0x80000002);

    // An arm64 slice placed after an x86_64 one is still preferred.
    EXPECT_EQ(infoOfBytes(fatOf({{3, intelSigned}, {0, armSigned}}))->teamIdentifier, "ARMTEAM001");
    // The arm64e slice comes before the plain arm64 one, yet it is passed over.
    EXPECT_EQ(infoOfBytes(fatOf({{3, intelSigned}, {0x80000002, arm64eSigned}, {0, armSigned}}))->teamIdentifier,
              "ARMTEAM001");
    // With no plain arm64 slice, the x86_64 team is reported rather than the arm64e one.
    EXPECT_EQ(infoOfBytes(fatOf({{3, intelSigned}, {0x80000002, arm64eSigned}}))->teamIdentifier, "INTELTEAM1");

    // The builder signs every slice of a fat file and keeps it readable.
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");
    TempDir dir;
    ASSERT_TRUE(writeSigned(universal, dir / "fat", "ABCDE12345", std::nullopt));
    EXPECT_EQ(readSigningInfo(dir / "fat")->teamIdentifier, "ABCDE12345");
    const auto fat = MachO::fatFile(dir / "fat");
    ASSERT_TRUE(fat.has_value());
    EXPECT_EQ(fat->slices.size(), 2u);
}

TEST(CodeSigning, HostileSignaturesGiveNothing) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    const std::string good = withSignature(readFile(intel), "ABCDE12345", entitlementsWithGroups({"group.a"}));
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(infoOfBytes(good).has_value());
    const Places at = placesIn(good);
    // The entitlements blob must be found, or the edits aimed at it would land at offset 0 of the
    // file.
    ASSERT_NE(at.entitlements, 0u);

    using Edit = std::function<void(std::string&)>;
    // Each edit overwrites one field of the good file at a place found above; load command fields
    // are written little-endian and blob fields big-endian, matching each part's byte order.
    const std::pair<const char*, Edit> cases[] = {
        {"signature offset past the end", [&](std::string& b) { putLE32(b, at.command + 8, 0xFFFFFF00); }},
        {"signature size past the end", [&](std::string& b) { putLE32(b, at.command + 12, 0x7FFFFFFF); }},
        {"signature size too small", [&](std::string& b) { putLE32(b, at.command + 12, 4); }},
        {"load command size zero", [&](std::string& b) { putLE32(b, at.command + 4, 0); }},
        {"load command sizes past their total", [&](std::string& b) { putLE32(b, 20, 8); }},
        {"wrong SuperBlob magic", [&](std::string& b) { putBE32(b, at.superBlob, 0xFADE0CC1); }},
        {"SuperBlob longer than the data", [&](std::string& b) { putBE32(b, at.superBlob + 4, 0x10000000); }},
        {"absurd index count", [&](std::string& b) { putBE32(b, at.superBlob + 8, 0x20000000); }},
        {"index entry pointing outside", [&](std::string& b) { putBE32(b, at.superBlob + 16, 0xFFFFFFF0); }},
        {"CodeDirectory longer than the SuperBlob", [&](std::string& b) { putBE32(b, at.directory + 4, 0x7FFFFFF0); }},
        {"CodeDirectory shorter than its header", [&](std::string& b) { putBE32(b, at.directory + 4, 20); }},
        {"identifier outside", [&](std::string& b) { putBE32(b, at.directory + 20, 0xFFFFFFF0); }},
        {"team outside", [&](std::string& b) { putBE32(b, at.directory + 48, 0x7FFFFFFF); }},
        {"code slots outside", [&](std::string& b) { putBE32(b, at.directory + 28, 0x10000000); }},
        {"special slots before the blob", [&](std::string& b) { putBE32(b, at.directory + 24, 0x10000000); }},
        {"entitlements length below its header", [&](std::string& b) { putBE32(b, at.entitlements + 4, 7); }},
        {"entitlements past the SuperBlob", [&](std::string& b) { putBE32(b, at.entitlements + 4, 0x100000); }},
        {"entitlements with a wrong magic", [&](std::string& b) { putBE32(b, at.entitlements, 0xFADE7172); }},
        {"file cut inside the signature", [&](std::string& b) { b.resize(at.directory + 40); }},
    };
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        std::string bytes = good;
        edit(bytes);
        EXPECT_EQ(infoOfBytes(bytes), std::nullopt);
    }

    // Random damage anywhere in the header or the signature: any answer, never a crash.
    std::mt19937 random(7);
    TempDir dir;
    const std::string path = dir / "exe";
    for (int round = 0; round < 200; ++round) {
        std::string bytes = good;
        for (int flips = 0; flips < 4; ++flips) {
            const bool inHeader = random() % 2;
            // Each flip lands either in the first 4096 bytes or anywhere from the SuperBlob to the
            // end, so the index always stays inside the file.
            const std::size_t span = inHeader ? 4096 : good.size() - at.superBlob;
            bytes[(inHeader ? 0 : at.superBlob) + random() % span] = static_cast<char>(random());
        }
        // The result is discarded; the only check is that reading each damaged file returns
        // without crashing.
        writeFile(path, bytes);
        (void)readEmbeddedSignature(path);
    }
}

TEST(CodeSigning, NonFilesGiveNothing) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    makeFolders(dir / "folder");
    writeFile(dir / "script", "#!/bin/sh\n");
    // A FIFO, a folder, a missing path and a script with no Mach-O header each give no answer.
    for (const std::string& path : {dir / "fifo", dir / "folder", dir / "missing", dir / "script"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readSigningInfo(path), std::nullopt);
    }
}
