// The removal safety rules over a real sandbox tree with symbolic links.
#include "core/foundation/RemovalSafety.h"
#include "core/platform/MainBundle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using RemovalSafety::Refusal;

namespace {

// Builds a real folder tree under a temporary root for each test. The main bundle is placed
// outside the root, so the "itself" rule fires only where a test moves it.
class RemovalSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {
                 "Applications/Foo.app/Contents/Library/LoginItems/Bar.app",
                 "Applications/Utilities/Foo.app",
                 "Applications/Vendor/Tool.app",
                 "Applications/Foo.App",
                 "home/Applications/Mine.app",
                 "home/Documents",
                 "home/Library/Caches/com.example.app/data",
                 "home/Library/Application Support/Vendor/App",
                 "home/Library/Application Support/CrashReporter",
                 "home/Library/Application Support/com.apple.sharedfilelist/"
                 "com.apple.LSSharedFileList.ApplicationRecentDocuments",
                 "home/Library/Preferences",
                 "home/Library/Containers",
                 "system/Library/LaunchDaemons",
                 "system/Library/Audio/Plug-Ins/Components/Example.component",
                 "system/Library/Extensions/Example.kext",
                 "elsewhere/Caches",
                 "elsewhere/Apps",
             })
            test::makeFolders(root / folder);
        platform::setMainBundleForTesting(platform::MainBundleInfo{.path = "/opt/brightnook", .info = {}});
    }
    // Clearing the override stops a bundle set in one test from reaching another.
    void TearDown() override { platform::setMainBundleForTesting(std::nullopt); }

    // Every path, including each app path, is prefixed with the sandbox root. The apps vector is
    // taken by value so it can be rewritten in place.
    std::optional<Refusal> check(const std::string& relative, std::vector<std::string> apps = {},
                                 bool ownerIsApple = false) const {
        for (std::string& app : apps) app = root / app;
        return RemovalSafety::check(root / relative, paths, apps, ownerIsApple);
    }

    // root is declared before paths because members initialize in declaration order, and paths
    // reads root.path().
    test::TempDir root;
    SystemPaths paths = SystemPaths::sandbox(root.path());
};

struct Case {
    const char* path; // below the sandbox root
    std::vector<std::string> apps;
    bool ownerIsApple;
    std::optional<Refusal> expected;
};

// An empty optional means no refusal, i.e. removal is allowed.
const std::optional<Refusal> allowed;
const std::optional<Refusal> protectedLocation = Refusal::protectedLocation;

} // namespace

TEST_F(RemovalSafetyTest, RulesOverTheSandbox) {
    // Among these cases, a login item inside a listed app is refused, while the folder holding a
    // listed app may go. "Foo.App", differing only in letter case, is refused.
    const Case cases[] = {
        // Application folders.
        {"Applications/Foo.app", {}, false, allowed},
        {"Applications/Utilities/Foo.app", {}, false, allowed},
        {"home/Applications/Mine.app", {}, false, allowed},
        {"Applications/Foo.app/Contents/Library/LoginItems/Bar.app",
         {"Applications/Foo.app"},
         false,
         protectedLocation},
        {"Applications/Foo.app/Contents/Library/LoginItems",
         {"Applications/Foo.app/Contents/Library/LoginItems/Bar.app"},
         false,
         allowed},
        {"Applications/Vendor", {"Applications/Vendor/Tool.app"}, false, allowed},
        {"Applications/Vendor", {"Applications/Foo.app"}, false, protectedLocation},
        {"Applications/Foo.App", {}, false, protectedLocation},
        {"Applications", {}, false, protectedLocation},
        {"Applications/Vendor/Gone.app", {}, false, allowed}, // missing items are judged by shape
        // The user's Library.
        {"home/Library/Caches/com.example.app", {}, false, allowed},
        {"home/Library/Caches", {}, false, protectedLocation},
        {"home/Library", {}, false, protectedLocation},
        {"home/Library/Caches/com.example.app/data", {}, false, protectedLocation},
        {"home/Library/Application Support/Vendor/App", {}, false, allowed},
        {"home/Library/Application Support/Missing/App", {}, false, allowed},
        {"home/Library/Application Support/CrashReporter", {}, false, protectedLocation},
        {"home/Library/Application Support/BRIGHTNOOK", {}, false, protectedLocation},
        {"home/Library/Application Support/Brightnoo\u212A", {}, false, protectedLocation}, // Kelvin sign
        {"home/Library/Application Support/com.apple.SharedFileList", {}, true, protectedLocation},
        {"home/Library/Application Support/CrashReporter/App_1234.plist", {}, false, allowed},
        {"home/Library/Preferences/com.apple.example.plist", {}, false, protectedLocation},
        {"home/Library/Preferences/com.apple.example.plist", {}, true, allowed},
        {"home/Library/Preferences/COM.APPLE.example.plist", {}, false, protectedLocation},
        {"home/Library/Containers/com.apple.ScriptEditor.id.MyScript", {}, false, allowed},
        {"home/Library/Containers/com.apple.Automator.Thing", {}, false, allowed},
        {"home/Library/Application Support/com.apple.sharedfilelist/"
         "com.apple.LSSharedFileList.ApplicationRecentDocuments/com.example.app.sfl2",
         {},
         false,
         allowed},
        {"home/Library/Application Support/com.apple.sharedfilelist/"
         "com.apple.LSSharedFileList.ApplicationRecentDocuments/com.apple.preview.sfl2",
         {},
         false,
         protectedLocation},
        // The system Library and everything else.
        {"system/Library/LaunchDaemons/com.example.daemon.plist", {}, false, allowed},
        {"system/Library/Audio/Plug-Ins/Components/Example.component", {}, false, allowed},
        {"system/Library/Extensions/Example.kext", {}, false, protectedLocation},
        {"home/Documents/letter.txt", {}, false, protectedLocation},
        {"home", {}, false, protectedLocation},
    };
    // The failure message prints the path and flag, since the same path appears with both flag
    // values.
    for (const Case& c : cases)
        EXPECT_EQ(check(c.path, c.apps, c.ownerIsApple), c.expected) << c.path << " apple " << c.ownerIsApple;
}

TEST_F(RemovalSafetyTest, FormIsJudgedBeforeStandardizing) {
    EXPECT_EQ(RemovalSafety::check("Applications/Foo.app", paths, {}, false), Refusal::notAbsolute);
    EXPECT_EQ(RemovalSafety::check("", paths, {}, false), Refusal::notAbsolute);
    // The helper prefixes the root, so these paths are absolute but still contain ".." and are
    // refused.
    EXPECT_EQ(check("Applications/../home/Library/Caches/com.example.app"), Refusal::notAbsolute);
    EXPECT_EQ(check("Applications/Foo.app/.."), Refusal::notAbsolute);
    // The NUL is appended as a char, because a string literal would end at it.
    EXPECT_EQ(check(std::string("Applications/Utilities") + '\0' + "/Foo.app"), Refusal::notAbsolute);
    // "." and repeated slashes are only tidied.
    EXPECT_EQ(check("Applications/./Foo.app/"), allowed);
    EXPECT_EQ(check("home//Library/Caches//com.example.app"), allowed);
}

// With the bundle inside the sandbox, both the bundle and anything inside it are refused as
// itself, even where the app list alone would allow it.
TEST_F(RemovalSafetyTest, NeverItself) {
    platform::setMainBundleForTesting(platform::MainBundleInfo{.path = root / "Applications/Foo.app", .info = {}});
    EXPECT_EQ(check("Applications/Foo.app"), Refusal::itself);
    EXPECT_EQ(check("Applications/Foo.app/Contents/Library/LoginItems",
                    {"Applications/Foo.app/Contents/Library/LoginItems/Bar.app"}),
              Refusal::itself);
    // A bundle with the same name elsewhere is not the running app.
    EXPECT_EQ(check("Applications/Utilities/Foo.app"), allowed);

    // Not started from an ".app" bundle, as on Linux: the rule never fires.
    platform::setMainBundleForTesting(
        platform::MainBundleInfo{.path = root / "Applications/Foo.app/Contents/MacOS", .info = {}});
    EXPECT_EQ(check("Applications/Foo.app"), allowed);
}

TEST_F(RemovalSafetyTest, LinksBelowTheBaseAreRefused) {
    // Caches and an application subfolder replaced by links to other folders.
    ASSERT_EQ(::rename((root / "home/Library/Caches").c_str(), (root / "moved-caches").c_str()), 0);
    ASSERT_EQ(::symlink((root / "elsewhere/Caches").c_str(), (root / "home/Library/Caches").c_str()), 0);
    ASSERT_EQ(::symlink((root / "elsewhere/Apps").c_str(), (root / "Applications/Linked").c_str()), 0);
    // The link target exists and has the normal shape, but a link standing below the base folder
    // is still enough to refuse.
    EXPECT_EQ(check("home/Library/Caches/com.example.app"), protectedLocation);
    EXPECT_EQ(check("Applications/Linked/Foo.app"), protectedLocation);
    EXPECT_EQ(check("home/Library/Application Support/Vendor/App"), allowed);

    // Links above the base are fine: the whole home reached through a link.
    ASSERT_EQ(::symlink((root / "home").c_str(), (root / "linked-home").c_str()), 0);
    // Only home points through the link, so the link sits above the Library base and is allowed.
    SystemPaths linked = paths;
    linked.home = root / "linked-home";
    EXPECT_EQ(RemovalSafety::check(root / "linked-home/Library/Application Support/Vendor/App", linked, {}, false),
              allowed);
    // Caches here is still the link made above, so this path is refused for a link below the base.
    EXPECT_EQ(RemovalSafety::check(root / "linked-home/Library/Caches/x", linked, {}, false), protectedLocation);
}

TEST_F(RemovalSafetyTest, UnresolvableParentIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    // Nobody may search the user's Library: whether a link stands there is
    // unknown, so its items are refused; a missing parent elsewhere still passes.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "home/Library").c_str(), 0700), 0);
    const std::string item = root / "home/Library/Caches/com.example.app";
    const std::string missing = root / "Applications/Vendor/Gone/Tool.app";
    const std::string root_ = root.path();
    const SystemPaths sandbox = paths;
    // Distinct return codes show which of the three checks failed.
    const int status = test::runAsNobody([&] {
        if (RemovalSafety::check(item, sandbox, {}, false) != Refusal::protectedLocation) return 1;
        if (!RemovalSafety::parentIsReal(missing, root_ + "/Applications")) return 2;
        if (RemovalSafety::check(root_ + "/Applications/Foo.app", sandbox, {}, false)) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(RemovalSafetyDescriptionTest, Texts) {
    EXPECT_EQ(RemovalSafety::description(Refusal::notAbsolute), "The path is not valid.");
    EXPECT_EQ(RemovalSafety::description(Refusal::protectedLocation),
              "This location is protected and Brightnook never touches it.");
    EXPECT_EQ(RemovalSafety::description(Refusal::itself), "Brightnook cannot remove itself.");
}
