#include "core/slimming/Slimmer.h"

#include "SlimFixture.h"
#include "support/MachOFixtures.h"
#include "support/Sandbox.h"
#include "support/ScriptRunners.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace brightnook;
using namespace brightnook::test;

namespace {

constexpr std::uint32_t cpuX86_64 = 0x01000007;
constexpr std::uint32_t cpuARM64 = 0x0100000C;

// A universal file whose Intel slice holds `intelBytes` bytes, every byte written.
void writeUniversal(const std::string& path, std::uint64_t intelBytes) {
    const std::uint64_t armOffset = (4096 + intelBytes + 4095) / 4096 * 4096;
    writeFile(path,
              fatFileBytes(false, {{cpuX86_64, 3, 4096, intelBytes, 12}, {cpuARM64, 0, armOffset, 4096, 12}},
                           armOffset + 4096));
}

struct PlanCase {
    const char* name;
    std::function<void(const std::string& bundle)> build; // adds to a sealed sample bundle
    std::string bundleID = "com.example.sample";
    bool appStore = false;
    std::optional<SlimBlocker> blocker;
    std::vector<std::string> files; // relative paths listed
    int sealed = 0;
};

} // namespace

TEST(SlimPlan, BlockersFilesAndSeals) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(helper, "x86_64-bundled");
    const auto big = [](const std::string& relative, std::uint64_t bytes) {
        return [=](const std::string& bundle) { writeUniversal(bundle + "/" + relative, bytes); };
    };
    const std::vector<PlanCase> cases = {
        {"Apple's own, even from the App Store",
         big("Contents/Big", 2 << 20),
         "com.apple.Safari",
         true,
         SlimBlocker::apple,
         {},
         0},
        {"from the App Store", big("Contents/Big", 2 << 20), "com.example.sample", true, SlimBlocker::appStore, {}, 0},
        {"opened with Rosetta",
         big("Contents/Big", 2 << 20),
         "com.example.rosetta",
         false,
         SlimBlocker::rosettaInUse,
         {},
         0},
        {"a tiny set-user-ID tool",
         [](const std::string& b) {
             writeUniversal(b + "/Contents/Big", 2 << 20);
             writeFile(b + "/Contents/MacOS/tool", std::string(100, 'x'));
             ::chmod((b + "/Contents/MacOS/tool").c_str(), 04755);
         },
         "com.example.sample",
         false,
         SlimBlocker::setuid,
         {},
         0},
        {"set-user-ID and an Intel helper",
         [&](const std::string& b) {
             std::filesystem::copy_file(helper, b + "/Contents/MacOS/helper");
             writeFile(b + "/Contents/MacOS/tool", std::string(100, 'x'));
             ::chmod((b + "/Contents/MacOS/tool").c_str(), 02755);
         },
         "com.example.sample",
         false,
         SlimBlocker::setuid,
         {},
         0},
        {"an Intel helper with bundled libraries",
         [&](const std::string& b) {
             writeUniversal(b + "/Contents/Big", 2 << 20);
             std::filesystem::copy_file(helper, b + "/Contents/MacOS/helper");
         },
         "com.example.sample",
         false,
         SlimBlocker::intelHelpers,
         {},
         0},
        {"above the floor",
         big("Contents/Big", 1 << 20),
         "com.example.sample",
         false,
         std::nullopt,
         {"Contents/MacOS/Sample", "Contents/Big"},
         1},
        {"skipped extensions and small files",
         [](const std::string& b) {
             writeUniversal(b + "/Contents/Resources/picture.PNG", 2 << 20);
             writeFile(b + "/Contents/Resources/small",
                       fatFileBytes(false, {{cpuX86_64, 3, 1024, 1024, 10}, {cpuARM64, 0, 2048, 1024, 10}}, 4095));
         },
         "com.example.sample",
         false,
         SlimBlocker::nothingToRemove,
         {"Contents/MacOS/Sample"},
         1},
    };
    for (const PlanCase& c : cases) {
        TempDir dir;
        SlimAppSpec spec;
        spec.programs = {{"Resources/helper", "universal-signed"}}; // sealed by hash
        const std::string bundle = makeApp(dir.path(), spec);
        c.build(bundle);
        InstalledApp app = installedApp(bundle, "Sample", c.bundleID);
        app.isAppStore = c.appStore;
        const Slimmer slimmer(SystemPaths::sandbox(dir.path()), recordingRunner());
        int beats = 0;
        const SlimPlan plan = slimmer.plan(app, {"com.example.rosetta"}, [&] { ++beats; });
        EXPECT_EQ(plan.blocker, c.blocker) << c.name;
        std::vector<std::string> listed;
        for (const auto& file : plan.files) listed.push_back(file.relativePath);
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected) << c.name;
        EXPECT_EQ(plan.sealedFiles, c.sealed) << c.name;
        if (!c.blocker || *c.blocker > SlimBlocker::rosettaInUse) {
            EXPECT_GT(beats, 3) << c.name;
        }
    }
}

TEST(SlimPlan, ExactFloorCountsToTheByte) {
    TempDir dir;
    const std::string bundle = dir / "Floor.app";
    makeFolders(bundle + "/Contents/MacOS");
    writeUniversal(bundle + "/Contents/MacOS/Floor", 1 << 20);
    const Slimmer slimmer(SystemPaths::sandbox(dir.path()), recordingRunner());
    SlimPlan plan = slimmer.plan(installedApp(bundle, "Floor"), {});
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.estimatedSavings(), 1 << 20);
    EXPECT_EQ(plan.blocker, std::nullopt);

    writeUniversal(bundle + "/Contents/MacOS/Floor", (1 << 20) - 1);
    plan = slimmer.plan(installedApp(bundle, "Floor"), {});
    EXPECT_EQ(plan.estimatedSavings(), (1 << 20) - 1);
    EXPECT_EQ(plan.blocker, SlimBlocker::nothingToRemove);
}

TEST(SlimPlan, NestedCodeInTheSealIsListed) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    TempDir dir;
    SlimAppSpec spec;
    spec.programs = {{"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"},
                     {"Resources/helper", "universal-signed"}};
    spec.files.push_back(
        {"Frameworks/Kit.framework/Contents/Info.plist",
         propertyListBytes(plistDictionary({{"CFBundleExecutable", plistString("Kit")}}), PlistFormat::xml)});
    spec.sealOptions.nested = {"Frameworks/Kit.framework"};
    const std::string bundle = makeApp(dir.path(), spec);
    const Slimmer slimmer(SystemPaths::sandbox(dir.path()), recordingRunner());
    const SlimPlan plan = slimmer.plan(installedApp(bundle, "Sample"), {});
    std::vector<std::string> listed;
    for (const auto& file : plan.files) listed.push_back(file.relativePath);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(
        listed,
        (std::vector<std::string>{"Contents/Frameworks/Kit.framework/Contents/MacOS/Kit", "Contents/MacOS/Sample"}));
    EXPECT_EQ(plan.sealedFiles, 1);
    EXPECT_EQ(plan.blocker, SlimBlocker::nothingToRemove);
}

TEST(SlimPlan, PluginHostsByNameOrCategory) {
    const auto host = [](std::string name, std::optional<std::string> category) {
        InstalledApp app = installedApp("/Applications/" + name + ".app", name);
        app.category = std::move(category);
        return Slimmer::looksLikePluginHost(app);
    };
    EXPECT_TRUE(host("Logic Pro", std::nullopt));
    EXPECT_TRUE(host("Tune", std::string("public.app-category.music")));
    EXPECT_TRUE(host("Treasonous", std::nullopt));
    EXPECT_FALSE(host("Editor", std::string("public.app-category.productivity")));
}

TEST(SlimPlan, RosettaAppsFromTheLaunchServicesList) {
    Sandbox sandbox;
    const Slimmer slimmer(sandbox.paths(), recordingRunner());
    EXPECT_TRUE(slimmer.appsOpenedWithRosetta().empty());
    writePropertyList(sandbox.userLibrary("Preferences/com.apple.LaunchServices/com.apple.LaunchServices.plist"),
                      plistDictionary({{"Architectures for arm64",
                                        plistDictionary({{"com.example.old", plistStrings({"arm64", "x86_64"})},
                                                         {"com.example.native", plistStrings({"arm64"})}})}}),
                      PlistFormat::binary);
    EXPECT_EQ(slimmer.appsOpenedWithRosetta(), (std::set<std::string>{"com.example.old"}));
}
