/*
 * Tests `SignatureCheck::verify` against Mach-O fixtures and sealed app bundles. Each test copies
 * or builds an input in a TempDir and checks that an untouched input yields nullopt. It then
 * damages the input in one way and checks that the returned message names that damage. The first
 * field of `Options` makes the check strict about unsealed entries and universal layout, and the
 * second makes it open nested code. Raw byte readers let tests patch fat headers, load commands
 * and CodeDirectory fields in place. The sealed-bundle tests build one sample bundle and also run
 * the command-line tool, expecting its exit code and error output to match the library's verdict.
 */
#include "core/slimming/SignatureCheck.h"

#include "SlimFixture.h"
#include "core/foundation/MachO.h"
#include "core/platform/CodeSigning.h"
#include "core/platform/Process.h"
#include "support/MachOFixtures.h"
#include "support/Sandbox.h"
#include "support/SignatureBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <tuple>

using namespace brightnook;
using namespace brightnook::test;

namespace {

// Both fields set, so this catches everything `lenient` passes plus everything either field alone
// catches.
const SignatureCheck::Options strict{true, true};
// What the administrator script (`--deep`) and the user's road ask for: a
// deep check, which is always strict.
const SignatureCheck::Options deep{false, true};
// The only check that is not strict: one level, nested code left alone.
const SignatureCheck::Options lenient{false, false};

// Reads four bytes at `at` as a big-endian word, the byte order of fat headers and signature
// blobs: bytes 00 00 40 00 give 0x4000. The caller must keep `at + 4` within `b`.
std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Little-endian counterpart of `be32`, for thin Mach-O headers and load commands: bytes 1D 00 00
// 00 give 0x1D.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Where the arm64 slice of a universal fixture starts (0 for a thin file).
std::size_t armSliceOffset(const std::string& path) {
    // `fatFile` gives nothing for a thin file, so its code starts at 0. A universal file must hold
    // at least one arm slice, because `front()` is taken unchecked.
    const auto fat = MachO::fatFile(path);
    if (!fat) return 0;
    return static_cast<std::size_t>(fat->armSlices().front().offset);
}

} // namespace

// For a thin fixture, `armSliceOffset` is 0, so the flip lands at 0x40 of the file itself.
TEST(SignatureCheck, LinkedFilesVerifyAndAFlippedCodeByteFails) {
    for (const char* name : {"arm64", "x86_64-signed", "universal-signed"}) {
        BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(fixture, name);
        TempDir dir;
        const std::string file = dir / "exe";
        std::filesystem::copy_file(fixture, file);
        EXPECT_EQ(SignatureCheck::verify(file, strict), std::nullopt) << name;
        flipByte(file, armSliceOffset(file) + 0x40); // inside the load commands, hashed in page 0
        // Lenient is enough here: page hashes are checked at every level, so only the strictness
        // of layout and sealing is relaxed.
        const auto failure = SignatureCheck::verify(file, lenient);
        ASSERT_TRUE(failure) << name;
        EXPECT_NE(failure->find("was modified"), std::string::npos) << *failure;
    }
}

// Signs with each of the four hash types the builder accepts. Each signed copy must verify, and
// then fail on page 1.
TEST(SignatureCheck, EveryDigestKindHashesThePages) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    for (int type : {1, 2, 3, 4}) {
        TempDir dir;
        SigningOptions options;
        options.hashType = type;
        ASSERT_TRUE(writeSigned(arm64, dir / "exe", options));
        EXPECT_EQ(SignatureCheck::verify(dir / "exe", strict), std::nullopt) << "hash type " << type;
        // With 4096-byte pages, offset 0x1007 falls in the second page, so the message must name
        // page 1 and not page 0.
        flipByte(dir / "exe", 0x1000 + 7); // page 1
        const auto failure = SignatureCheck::verify(dir / "exe", lenient);
        ASSERT_TRUE(failure) << "hash type " << type;
        EXPECT_NE(failure->find("page 1"), std::string::npos) << *failure;
    }
}

TEST(SignatureCheck, SpecialSlotsBindTheirBlobs) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    TempDir dir;
    SigningOptions options;
    options.entitlementsXml = entitlementsWithGroups({"group.example"});
    ASSERT_TRUE(writeSigned(arm64, dir / "exe", options));
    EXPECT_EQ(SignatureCheck::verify(dir / "exe", strict), std::nullopt);
    // The entitlements blob ends the file: change a byte of its text.
    const std::string bytes = readFile(dir / "exe");
    // `rfind` takes the last occurrence, which sits in the entitlements blob at the end of the
    // file. A plist copy elsewhere would not be touched.
    const auto at = bytes.rfind("group.example");
    ASSERT_NE(at, std::string::npos);
    flipByte(dir / "exe", at);
    // Only the special-slot hash of the entitlements blob covers this byte, so the failure must
    // name entitlements rather than a page.
    const auto failure = SignatureCheck::verify(dir / "exe", lenient);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("entitlements"), std::string::npos) << *failure;
}

TEST(SignatureCheck, UniversalFileThinnedToItsArmSliceStillVerifies) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    TempDir dir;
    const auto fat = MachO::fatFile(universal);
    ASSERT_TRUE(fat);
    // `writeArmOnly` returns a falsy value on success, so this asserts that thinning worked before
    // the thin copy is checked.
    ASSERT_FALSE(MachO::writeArmOnly(*fat, universal, dir / "thin"));
    EXPECT_EQ(SignatureCheck::verify(dir / "thin", strict), std::nullopt);
}

TEST(SignatureCheck, CodeDirectoryMustCoverAllTheCode) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    // Works on the pristine fixture's bytes. Each case below edits a fresh copy.
    const auto signature = platform::readEmbeddedSignature(arm64);
    ASSERT_TRUE(signature);
    std::size_t directory = 0;
    // Index slot type 0 is the CodeDirectory. Its file offset is the slice start plus the
    // superblob start plus the index entry's offset.
    for (const auto& entry : signature->index)
        if (entry.type == 0) directory = signature->sliceOffset + signature->dataOffset + entry.offset;
    ASSERT_GT(directory, 0u);
    // Writes a big-endian word, the inverse of `be32`, to patch CodeDirectory fields.
    const auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    const std::string bytes = readFile(arm64);
    // Keeps the original code limit so that the "last page left out" case can derive a shorter one
    // from it.
    const std::uint32_t limit = be32(bytes, directory + 32);
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"no code at all",
         [&](std::string& b) {
             put32(b, directory + 28, 0); // codeSlots
             put32(b, directory + 32, 0); // codeLimit
         },
         "code limit"},
        {"last page left out",
         [&](std::string& b) {
             put32(b, directory + 28, be32(b, directory + 28) - 1);
             // Rounds down below the last code byte. A limit of 0x8A30 becomes 0x7FFF/4096*4096...
             // wait, 0x8A2F/4096*4096 = 0x8000, leaving the partial page uncovered. An exact limit
             // of 0x8000 becomes 0x7000, dropping a whole page.
             put32(b, directory + 32, (limit - 1) / 4096 * 4096);
         },
         "code limit"},
        {"unknown version", [&](std::string& b) { put32(b, directory + 8, 0x30000); }, "version"},
    };
    // Each case starts from an unchanged copy of `bytes`, so edits never pile up across cases.
    for (const Case& c : cases) {
        TempDir dir;
        std::string changed = bytes;
        c.change(changed);
        writeFile(dir / "exe", changed);
        const auto failure = SignatureCheck::verify(dir / "exe", lenient);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_NE(failure->find(c.says), std::string::npos) << c.name << ": " << *failure;
    }
}

TEST(SignatureCheck, CmsMessageMustBeMadeForTheCodeDirectory) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    TempDir dir;
    // Both signings use a team, so each carries a CMS message. Only the one computed over the
    // CodeDirectory may pass.
    for (const auto& [message, verifies] : {std::pair{SigningOptions::Message::overDirectory, true},
                                            std::pair{SigningOptions::Message::overOtherBytes, false}}) {
        SigningOptions options;
        options.team = "TEAM123456";
        options.message = message;
        ASSERT_TRUE(writeSigned(arm64, dir / "exe", options));
        const auto failure = SignatureCheck::verify(dir / "exe", lenient);
        EXPECT_EQ(failure.has_value(), !verifies) << failure.value_or("");
        if (failure) {
            EXPECT_NE(failure->find("made for another CodeDirectory"), std::string::npos) << *failure;
        }
    }
    // A message that is no CMS at all.
    std::string bytes = readFile(dir / "exe");
    const auto signature = platform::readEmbeddedSignature(dir / "exe");
    ASSERT_TRUE(signature);
    for (const auto& entry : signature->index)
        if (entry.type == 0x10000) bytes[signature->dataOffset + entry.offset + 8] = 0x01;
    writeFile(dir / "garbled", bytes);
    const auto failure = SignatureCheck::verify(dir / "garbled", lenient);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("CMS"), std::string::npos) << *failure;
}

TEST(SignatureCheck, UniversalLayoutMustBeWellFormedWhenStrict) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    TempDir dir;
    std::filesystem::copy_file(universal, dir / "trailing");
    // Appends 16 bytes after the last slice. Lenient tolerates this, but either strict field set
    // must reject it.
    writeFile(dir / "trailing", readFile(universal) + std::string(16, 'x'));
    EXPECT_EQ(SignatureCheck::verify(dir / "trailing", lenient), std::nullopt);
    for (const auto& options : {strict, deep}) {
        const auto failure = SignatureCheck::verify(dir / "trailing", options);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("last slice"), std::string::npos) << *failure;
    }
}

TEST(SignatureCheck, DamagedHeadersFailWithoutCrashing) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    TempDir dir;
    const std::string fat = readFile(universal);
    const std::string thin = readFile(arm64);

    // A slice whose record reaches past the end of the file.
    std::string pastEnd = fat;
    const std::uint32_t size = be32(pastEnd, 8 + 12);
    // The fat header is 8 bytes and the size sits 12 bytes into the first 20-byte record. Adding
    // 0x100000 makes that record claim bytes the file lacks.
    for (int i = 0; i < 4; ++i) pastEnd[8 + 12 + i] = static_cast<char>((size + 0x100000) >> (24 - 8 * i));
    // A header cut short.
    const std::string truncated = fat.substr(0, 12);
    // The signature's load command pointing far outside the file.
    std::string wild = thin;
    // Load commands start after the 32-byte 64-bit header. Their count is the word at 16, and each
    // command's size is the word at its +4.
    std::size_t position = 32;
    for (std::uint32_t i = 0; i < le32(wild, 16); ++i) {
        // Load command 0x1D is the code-signature command. Its data offset at +8 is set to
        // 0xF0F0F0F0, far beyond the file.
        if (le32(wild, position) == 0x1D) {
            for (int b = 0; b < 4; ++b) wild[position + 8 + b] = static_cast<char>(0xF0);
        }
        position += le32(wild, position + 4);
    }
    for (const auto& [name, bytes] : {std::pair{"pastEnd", pastEnd}, std::pair{"truncated", truncated},
                                      std::pair{"wild", wild}, std::pair{"text", std::string("hello")}}) {
        writeFile(dir / name, bytes);
        // Each damaged input must produce a failure message. The test fails on a crash or an
        // exception.
        EXPECT_TRUE(SignatureCheck::verify(dir / name, lenient)) << name;
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A FIFO is no regular file and must be reported as a failure.
    EXPECT_TRUE(SignatureCheck::verify(dir / "fifo", lenient));
}

// A sealed bundle with a resource, a link, a universal helper sealed by hash,
// and a universal tool and a nested framework sealed as code of their own.
std::string makeSealedSample(const std::string& folder, bool nestedCdhash = true) {
    // Returns an empty string when either seal fails, so callers assert on emptiness. The order
    // matters: the framework is sealed before the outer bundle, whose seal records the framework's
    // signature.
    SlimAppSpec spec;
    spec.files = {{"Resources/readme.txt", "Hello"}};
    spec.programs = {{"Resources/helper", "universal-signed"},
                     {"Helpers/tool", "universal-signed"},
                     {"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"}};
    // Sealing waits until the framework's Info.plist and the link exist. Otherwise the outer seal
    // would miss them.
    spec.seal = false;
    const std::string bundle = makeApp(folder, spec);
    writePropertyList(bundle + "/Contents/Frameworks/Kit.framework/Contents/Info.plist",
                      plistDictionary({{"CFBundleIdentifier", plistString("com.example.kit")},
                                       {"CFBundleExecutable", plistString("Kit")}}));
    std::filesystem::create_symlink("readme.txt", bundle + "/Contents/Resources/link");
    if (!sealBundle(bundle + "/Contents/Frameworks/Kit.framework")) return {};
    SealOptions options;
    options.nested = {"Frameworks/Kit.framework", "Helpers/tool"};
    // When false, the outer seal lists the nested code without its cdhash, which strict checking
    // rejects even on an untouched bundle.
    options.nestedCdhash = nestedCdhash;
    if (!sealBundle(bundle, options)) return {};
    return bundle;
}

std::string inContents(const std::string& bundle, const std::string& relative) {
    return bundle + "/Contents/" + relative;
}

class SealedBundle : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing fixture fails the test in CI and skips it elsewhere.
        if (!hasMachOFixture("universal-signed")) {
            if (inCI()) FAIL() << "missing Mach-O fixture";
            GTEST_SKIP() << "missing Mach-O fixture";
        }
        bundle_ = makeSealedSample(dir_.path());
        ASSERT_FALSE(bundle_.empty());
    }
    std::string contents(const std::string& relative) const { return inContents(bundle_, relative); }

    TempDir dir_;
    std::string bundle_;
};

// `strict` also sets the nested-code field, so one call covers both.
TEST_F(SealedBundle, VerifiesStrictAndDeep) { EXPECT_EQ(SignatureCheck::verify(bundle_, strict), std::nullopt); }

// The helper is sealed by hash as a resource, not as code. Thinning it changes its bytes, and even
// the lenient check reports it.
TEST_F(SealedBundle, FileThinnedBehindTheSealsBackFails) {
    const std::string helper = contents("Resources/helper");
    const auto fat = MachO::fatFile(helper);
    ASSERT_TRUE(fat);
    ASSERT_FALSE(MachO::writeArmOnly(*fat, helper, helper + ".thin"));
    std::filesystem::rename(helper + ".thin", helper);
    const auto failure = SignatureCheck::verify(bundle_, lenient);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("Resources/helper was modified"), std::string::npos) << *failure;
}

TEST_F(SealedBundle, StrayUnsealedFileFailsStrictOnly) {
    writeFile(contents("Resources/stray.txt"), "not sealed");
    EXPECT_EQ(SignatureCheck::verify(bundle_, lenient), std::nullopt);
    // `{true, false}` shows that strictness alone, without nested checks, rejects an unsealed
    // file.
    for (const auto& options : {strict, deep, SignatureCheck::Options{true, false}}) {
        const auto failure = SignatureCheck::verify(bundle_, options);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("Resources/stray.txt is not sealed"), std::string::npos) << *failure;
    }
}

TEST_F(SealedBundle, EachChangeIsCaught) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool strictOnly; // or deep only: the one-level lenient check lets it pass
        const char* says;
    };
    // Short alias of `inContents` for the case lambdas.
    const auto at = inContents;
    const std::vector<Case> cases = {
        {"Info.plist edited",
         [&](const std::string& b) { writeFile(at(b, "Info.plist"), readFile(at(b, "Info.plist")) + " "); }, false,
         "Info.plist was modified"},
        {"sealed file edited", [&](const std::string& b) { writeFile(at(b, "Resources/readme.txt"), "Hellp"); }, false,
         "readme.txt was modified"},
        {"sealed file removed", [&](const std::string& b) { std::filesystem::remove(at(b, "Resources/readme.txt")); },
         false, "readme.txt is missing"},
        {"link retargeted",
         [&](const std::string& b) {
             std::filesystem::remove(at(b, "Resources/link"));
             std::filesystem::create_symlink("helper", at(b, "Resources/link"));
         },
         false, "links somewhere else"},
        {"seal not a property list",
         [&](const std::string& b) { writeFile(at(b, "_CodeSignature/CodeResources"), "junk"); }, false,
         "resource seal"},
        {"nested code damaged",
         [&](const std::string& b) { flipByte(at(b, "Frameworks/Kit.framework/Contents/MacOS/Kit"), 0x4000 + 0x40); },
         true, "nested code"},
        {"link out of the bundle",
         [&](const std::string& b) { std::filesystem::create_symlink("../../../outside", at(b, "Resources/escape")); },
         true, "links out of the bundle"},
        {"FIFO inside", [&](const std::string& b) { ::mkfifo(at(b, "Resources/pipe").c_str(), 0600); }, true,
         "neither a file"},
        {"nested code signed anew",
         [&](const std::string& b) {
             writeFile(at(b, "Frameworks/Kit.framework/Contents/Resources/extra.txt"), "more");
             // Resealing the framework after adding a file gives it a new CodeDirectory, so the
             // outer seal's record of it no longer matches.
             sealBundle(b + "/Contents/Frameworks/Kit.framework");
         },
         true, "nested code other than the code that was sealed"},
        {"folder swapped for a link to the same folder elsewhere",
         [&](const std::string& b) {
             // The moved folder keeps its content reachable through the link. The check must still
             // refuse a sealed path that passes through a symlink, even when lenient.
             const std::string moved = b + ".elsewhere";
             std::filesystem::rename(at(b, "Frameworks"), moved);
             std::filesystem::create_directory_symlink(moved, at(b, "Frameworks"));
         },
         false, "lies behind a link"},
        {"folder of the main executable swapped for a link",
         [&](const std::string& b) {
             const std::string moved = b + ".macos";
             std::filesystem::rename(at(b, "MacOS"), moved);
             std::filesystem::create_directory_symlink(moved, at(b, "MacOS"));
         },
         false, "main executable lies behind a link"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A fresh bundle per case keeps the fixture's `bundle_` untouched and the cases
        // independent.
        const std::string bundle = makeSealedSample(dir.path());
        ASSERT_FALSE(bundle.empty());
        c.change(bundle);
        for (const auto& options : {strict, deep}) {
            const auto failure = SignatureCheck::verify(bundle, options);
            ASSERT_TRUE(failure) << c.name;
            EXPECT_NE(failure->find(c.says), std::string::npos) << c.name << ": " << *failure;
        }
        // Lenient must fail exactly for the cases not marked `strictOnly`.
        EXPECT_EQ(SignatureCheck::verify(bundle, lenient).has_value(), !c.strictOnly) << c.name;
    }
}

TEST_F(SealedBundle, NestedCodeIsCheckedOnlyWhenDeep) {
    flipByte(contents("Frameworks/Kit.framework/Contents/MacOS/Kit"), 0x4000 + 0x40);
    // Damage inside the framework's code is seen only when the second field is set. The first
    // field alone does not open nested code.
    EXPECT_TRUE(SignatureCheck::verify(bundle_, {false, true}));
    EXPECT_EQ(SignatureCheck::verify(bundle_, {false, false}), std::nullopt);
    EXPECT_EQ(SignatureCheck::verify(bundle_, {true, false}), std::nullopt);
}

namespace {

// A universal file of `slices` (cpu type, cpu subtype, bytes), each at a
// 16 KiB boundary as a linker lays them out.
std::string universalOf(const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>& slices) {
    std::vector<FatRecord> records;
    // Slices sit on 16 KiB boundaries. A 0x5000-byte slice at 0x4000 ends at 0x9000, so the next
    // one starts at (0x9000 + 0x3FFF) / 0x4000 * 0x4000 = 0xC000.
    std::uint64_t at = 1 << 14;
    for (const auto& [type, subtype, bytes] : slices) {
        records.push_back({type, subtype, at, bytes.size(), 14});
        at = (at + bytes.size() + (1 << 14) - 1) / (1 << 14) * (1 << 14);
    }
    // The total length is the last slice's end, and `records.back()` requires at least one slice.
    // Each slice's bytes are then copied over its reserved range.
    std::string file = fatFileBytes(false, records, records.back().offset + records.back().size);
    for (std::size_t i = 0; i < slices.size(); ++i)
        file.replace(records[i].offset, std::get<2>(slices[i]).size(), std::get<2>(slices[i]));
    return file;
}

std::string armSliceOf(const std::string& path) {
    const auto fat = MachO::fatFile(path);
    if (!fat) return {};
    // Returns the first arm slice's bytes, or an empty string when the file is not universal.
    const auto slice = fat->armSlices().front();
    return readFile(path).substr(static_cast<std::size_t>(slice.offset), static_cast<std::size_t>(slice.size));
}

} // namespace

// What whoever holds a slim copy could make of it, on its way to root: a copy
// made from a sealed original has exactly the original's sealed files and
// code, and the deep check (the one the administrator script runs, and the
// user's road) refuses anything else, through the library and the tool.
TEST(SignatureCheckOfACopy, RefusesWhatNoCopyOfTheOriginalHolds) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    const auto at = inContents;
    // A program of the attacker's, signed by itself, ad hoc.
    const auto selfSigned = [&](const std::string& where) {
        SigningOptions options;
        options.identifier = "com.example.intruder";
        ASSERT_TRUE(writeSigned(arm64, where, options));
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* says;
        bool nestedCdhash = true;
    };
    const std::vector<Case> cases = {
        {"nested tool swapped for a self-signed program",
         [&](const std::string& b) { selfSigned(at(b, "Helpers/tool")); },
         "Helpers/tool is nested code other than the code that was sealed"},
        {"nested tool given a second Apple silicon slice beside the sealed one",
         [&](const std::string& b) {
             const std::string tool = at(b, "Helpers/tool");
             selfSigned(tool + ".intruder");
             writeFile(tool,
                       universalOf({{0x0100000C, 0, armSliceOf(tool)}, {0x0100000C, 1, readFile(tool + ".intruder")}}));
             std::filesystem::remove(tool + ".intruder");
         },
         "more than one Apple silicon slice"},
        {"an unsealed program beside the main executable",
         [&](const std::string& b) { selfSigned(at(b, "MacOS/evil")); }, "MacOS/evil is not sealed"},
        {"an unsealed link to /etc",
         [&](const std::string& b) { std::filesystem::create_directory_symlink("/etc", at(b, "Resources/etc")); },
         "Resources/etc links out of the bundle"},
        {"an unsealed link inside the bundle",
         [&](const std::string& b) { std::filesystem::create_symlink("readme.txt", at(b, "Resources/alias")); },
         "Resources/alias is not sealed"},
        {"nested tool swapped, its seal naming no cdhash",
         [&](const std::string& b) { selfSigned(at(b, "Helpers/tool")); },
         "Helpers/tool is nested code the seal does not name by its cdhash", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string bundle = makeSealedSample(dir.path(), c.nestedCdhash);
        ASSERT_FALSE(bundle.empty());
        // An untouched bundle passes strict checking only when its seal names nested code by
        // cdhash.
        EXPECT_EQ(SignatureCheck::verify(bundle, strict).has_value(), !c.nestedCdhash) << c.name;
        c.change(bundle);
        const auto failure = SignatureCheck::verify(bundle, deep);
        // `value_or("")` turns a wrongly passing check into a failed `find` instead of
        // dereferencing nullopt.
        EXPECT_NE(failure.value_or("").find(c.says), std::string::npos) << c.name << ": " << failure.value_or("");
        // `--` ends option parsing before the path. The tool must exit 1 and print the same
        // message the library returns.
        const auto run = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--deep", "--", bundle});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_NE(run.errorOutput.find(c.says), std::string::npos) << c.name << ": " << run.errorOutput;
    }
}

// A good slim copy: every universal file that is code of its own thinned to
// its Apple silicon slice, the file sealed by hash left as it is.
TEST_F(SealedBundle, ThinnedCopyPassesTheDeepCheck) {
    // Only code sealed as its own code is thinned. `Resources/helper`, sealed by hash, must stay
    // universal, as the thinned-helper test above requires.
    for (const char* relative : {"MacOS/Sample", "Helpers/tool", "Frameworks/Kit.framework/Contents/MacOS/Kit"}) {
        const std::string file = contents(relative);
        const auto fat = MachO::fatFile(file);
        ASSERT_TRUE(fat) << relative;
        ASSERT_FALSE(MachO::writeArmOnly(*fat, file, file + ".thin")) << relative;
        std::filesystem::rename(file + ".thin", file);
    }
    EXPECT_EQ(SignatureCheck::verify(bundle_, deep), std::nullopt);
    const auto run = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--deep", "--", bundle_});
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
}

TEST_F(SealedBundle, ToolExitsWithTheVerdict) {
    const auto ok = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--strict", "--deep", bundle_});
    EXPECT_EQ(ok.exitCode, 0) << ok.errorOutput;
    writeFile(contents("Resources/stray.txt"), "not sealed");
    // With no flags the tool is lenient, so the unsealed file passes.
    const auto lenientRun = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {bundle_});
    EXPECT_EQ(lenientRun.exitCode, 0) << lenientRun.errorOutput;
    for (const char* mode : {"--strict", "--deep"}) {
        const auto strictRun = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {mode, bundle_});
        EXPECT_EQ(strictRun.exitCode, 1) << mode;
        EXPECT_NE(strictRun.errorOutput.find("stray.txt is not sealed"), std::string::npos)
            << mode << ": " << strictRun.errorOutput;
    }
    // Exit code 2 marks bad usage, either a missing path or an unknown option, apart from verdicts
    // 0 and 1.
    EXPECT_EQ(platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {}).exitCode, 2);
    EXPECT_EQ(platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--fast", bundle_}).exitCode, 2);
}
