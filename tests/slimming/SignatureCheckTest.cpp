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

using namespace brightnook;
using namespace brightnook::test;

namespace {

const SignatureCheck::Options strict{true, true};
const SignatureCheck::Options lenient{false, true};

std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Where the arm64 slice of a universal fixture starts (0 for a thin file).
std::size_t armSliceOffset(const std::string& path) {
    const auto fat = MachO::fatFile(path);
    if (!fat) return 0;
    return static_cast<std::size_t>(fat->armSlices().front().offset);
}

} // namespace

TEST(SignatureCheck, LinkedFilesVerifyAndAFlippedCodeByteFails) {
    for (const char* name : {"arm64", "x86_64-signed", "universal-signed"}) {
        BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(fixture, name);
        TempDir dir;
        const std::string file = dir / "exe";
        std::filesystem::copy_file(fixture, file);
        EXPECT_EQ(SignatureCheck::verify(file, strict), std::nullopt) << name;
        flipByte(file, armSliceOffset(file) + 0x40); // inside the load commands, hashed in page 0
        const auto failure = SignatureCheck::verify(file, lenient);
        ASSERT_TRUE(failure) << name;
        EXPECT_NE(failure->find("was modified"), std::string::npos) << *failure;
    }
}

TEST(SignatureCheck, EveryDigestKindHashesThePages) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    for (int type : {1, 2, 3, 4}) {
        TempDir dir;
        SigningOptions options;
        options.hashType = type;
        ASSERT_TRUE(writeSigned(arm64, dir / "exe", options));
        EXPECT_EQ(SignatureCheck::verify(dir / "exe", strict), std::nullopt) << "hash type " << type;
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
    const auto at = bytes.rfind("group.example");
    ASSERT_NE(at, std::string::npos);
    flipByte(dir / "exe", at);
    const auto failure = SignatureCheck::verify(dir / "exe", lenient);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("entitlements"), std::string::npos) << *failure;
}

TEST(SignatureCheck, UniversalFileThinnedToItsArmSliceStillVerifies) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    TempDir dir;
    const auto fat = MachO::fatFile(universal);
    ASSERT_TRUE(fat);
    ASSERT_FALSE(MachO::writeArmOnly(*fat, universal, dir / "thin"));
    EXPECT_EQ(SignatureCheck::verify(dir / "thin", strict), std::nullopt);
}

TEST(SignatureCheck, CodeDirectoryMustCoverAllTheCode) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    const auto signature = platform::readEmbeddedSignature(arm64);
    ASSERT_TRUE(signature);
    std::size_t directory = 0;
    for (const auto& entry : signature->index)
        if (entry.type == 0) directory = signature->sliceOffset + signature->dataOffset + entry.offset;
    ASSERT_GT(directory, 0u);
    const auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    const std::string bytes = readFile(arm64);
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
             put32(b, directory + 32, (limit - 1) / 4096 * 4096);
         },
         "code limit"},
        {"unknown version", [&](std::string& b) { put32(b, directory + 8, 0x30000); }, "version"},
    };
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
    writeFile(dir / "trailing", readFile(universal) + std::string(16, 'x'));
    EXPECT_EQ(SignatureCheck::verify(dir / "trailing", lenient), std::nullopt);
    const auto failure = SignatureCheck::verify(dir / "trailing", strict);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("last slice"), std::string::npos) << *failure;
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
    for (int i = 0; i < 4; ++i) pastEnd[8 + 12 + i] = static_cast<char>((size + 0x100000) >> (24 - 8 * i));
    // A header cut short.
    const std::string truncated = fat.substr(0, 12);
    // The signature's load command pointing far outside the file.
    std::string wild = thin;
    std::size_t position = 32;
    for (std::uint32_t i = 0; i < le32(wild, 16); ++i) {
        if (le32(wild, position) == 0x1D) {
            for (int b = 0; b < 4; ++b) wild[position + 8 + b] = static_cast<char>(0xF0);
        }
        position += le32(wild, position + 4);
    }
    for (const auto& [name, bytes] : {std::pair{"pastEnd", pastEnd}, std::pair{"truncated", truncated},
                                      std::pair{"wild", wild}, std::pair{"text", std::string("hello")}}) {
        writeFile(dir / name, bytes);
        EXPECT_TRUE(SignatureCheck::verify(dir / name, lenient)) << name;
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(SignatureCheck::verify(dir / "fifo", lenient));
}

// A sealed bundle with a resource, a link, a universal helper sealed by hash
// and a nested framework sealed as code of its own.
std::string makeSealedSample(const std::string& folder) {
    SlimAppSpec spec;
    spec.files = {{"Resources/readme.txt", "Hello"}};
    spec.programs = {{"Resources/helper", "universal-signed"},
                     {"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"}};
    spec.seal = false;
    const std::string bundle = makeApp(folder, spec);
    writePropertyList(bundle + "/Contents/Frameworks/Kit.framework/Contents/Info.plist",
                      plistDictionary({{"CFBundleIdentifier", plistString("com.example.kit")},
                                       {"CFBundleExecutable", plistString("Kit")}}));
    std::filesystem::create_symlink("readme.txt", bundle + "/Contents/Resources/link");
    if (!sealBundle(bundle + "/Contents/Frameworks/Kit.framework")) return {};
    SealOptions options;
    options.nested = {"Frameworks/Kit.framework"};
    if (!sealBundle(bundle, options)) return {};
    return bundle;
}

std::string inContents(const std::string& bundle, const std::string& relative) {
    return bundle + "/Contents/" + relative;
}

class SealedBundle : public ::testing::Test {
protected:
    void SetUp() override {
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

TEST_F(SealedBundle, VerifiesStrictAndDeep) { EXPECT_EQ(SignatureCheck::verify(bundle_, strict), std::nullopt); }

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
    const auto failure = SignatureCheck::verify(bundle_, strict);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("Resources/stray.txt is not sealed"), std::string::npos) << *failure;
}

TEST_F(SealedBundle, EachChangeIsCaught) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool strictOnly;
        const char* says;
    };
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
         false, "nested code"},
        {"link out of the bundle",
         [&](const std::string& b) { std::filesystem::create_symlink("../../../outside", at(b, "Resources/escape")); },
         true, "links out of the bundle"},
        {"FIFO inside", [&](const std::string& b) { ::mkfifo(at(b, "Resources/pipe").c_str(), 0600); }, true,
         "neither a file"},
        {"nested code signed anew",
         [&](const std::string& b) {
             writeFile(at(b, "Frameworks/Kit.framework/Contents/Resources/extra.txt"), "more");
             sealBundle(b + "/Contents/Frameworks/Kit.framework");
         },
         false, "nested code other than the code that was sealed"},
        {"folder swapped for a link to the same folder elsewhere",
         [&](const std::string& b) {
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
        const std::string bundle = makeSealedSample(dir.path());
        ASSERT_FALSE(bundle.empty());
        c.change(bundle);
        const auto failure = SignatureCheck::verify(bundle, strict);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_NE(failure->find(c.says), std::string::npos) << c.name << ": " << *failure;
        EXPECT_EQ(SignatureCheck::verify(bundle, lenient).has_value(), !c.strictOnly) << c.name;
    }
}

TEST_F(SealedBundle, NestedCodeIsCheckedOnlyWhenDeep) {
    flipByte(contents("Frameworks/Kit.framework/Contents/MacOS/Kit"), 0x4000 + 0x40);
    EXPECT_TRUE(SignatureCheck::verify(bundle_, {false, true}));
    EXPECT_EQ(SignatureCheck::verify(bundle_, {false, false}), std::nullopt);
}

TEST_F(SealedBundle, ToolExitsWithTheVerdict) {
    const auto ok = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--strict", "--deep", bundle_});
    EXPECT_EQ(ok.exitCode, 0) << ok.errorOutput;
    writeFile(contents("Resources/stray.txt"), "not sealed");
    const auto lenientRun = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--deep", bundle_});
    EXPECT_EQ(lenientRun.exitCode, 0) << lenientRun.errorOutput;
    const auto strictRun = platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--strict", bundle_});
    EXPECT_EQ(strictRun.exitCode, 1);
    EXPECT_NE(strictRun.errorOutput.find("stray.txt is not sealed"), std::string::npos) << strictRun.errorOutput;
    EXPECT_EQ(platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {}).exitCode, 2);
    EXPECT_EQ(platform::runProcess(BRIGHTNOOK_VERIFY_TOOL, {"--fast", bundle_}).exitCode, 2);
}
