// Package receipts, driven by a stand-in for the package tool that prints
// what the real one prints; and the Full Disk Access probe.
#include "core/inventory/PackageReceipts.h"
#include "core/inventory/Permissions.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

using namespace brightnook::test;

// The script touches "ran" beside itself, so a test can tell whether it was run. For --file-info
// it prints the path's receipt, naming com.acme.pkg twice and a second package. For --files it
// lists each package's paths, including unlisted-on-disk, lower-cased, doubled-slash, ".." and
// trailing-slash forms.
constexpr std::string_view stubTool = R"(#!/bin/sh
touch "$(dirname "$0")/ran"
case "$1" in
--file-info)
  printf 'volume: /\npath: %s\n\npkgid: com.acme.pkg\npkgid: com.acme.pkg\npkgid: com.acme.other\n' "$2" ;;
--files)
  if [ "$2" = com.acme.pkg ]; then
    printf '%s\n' Library Library/LaunchDaemons Library/Preferences/com.example.tool.plist \
      Library/Preferences/gone.plist Library/Caches/Example/Sub library/caches/example \
      'Library/Application Support/Example/data.bin' 'Library/Application Support/Acme.app' \
      'Library/Application Support/Acme.app/Contents/Info.plist' \
      Library/Audio/Plug-Ins/Components/Example.component '/Library//Logs/Example/' \
      'Library/Logs/../LaunchDaemons'
  else
    printf '%s\n' Library/Caches/Example Library/Caches/Example/ Library/Preferences/com.apple.x.plist
  fi ;;
esac
)";

// The paths put a home, a system root and an Applications folder under the temporary directory,
// with the three remaining fields left empty.
struct Receipts : ::testing::Test {
    TempDir dir;
    SystemPaths paths{dir / "home", dir / "system", {dir / "Applications"}, std::nullopt, std::nullopt, std::nullopt};
    std::string tool = dir / "bin/pkgutil";
    InstalledApp app;

    // The script must be executable for the items call to run it. The files created here make
    // existence checks pass, while gone.plist and the lower-case caches path are left missing.
    void SetUp() override {
        writeFile(tool, stubTool);
        ::chmod(tool.c_str(), 0755);
        app.url = dir / "system/Library/Application Support/Acme.app";
        app.name = "Acme";
        app.bundleID = "com.acme.app";
        for (const char* item : {"Library/Preferences/com.example.tool.plist", "Library/Preferences/com.apple.x.plist",
                                 "Library/Application Support/Example/data.bin",
                                 "Library/Application Support/Acme.app/Contents/Info.plist",
                                 "Library/Audio/Plug-Ins/Components/Example.component/Contents/x",
                                 "Library/Caches/Example/Sub/x", "Library/Logs/Example/x", "Library/LaunchDaemons/x"})
            writeFile(dir / ("system/" + std::string(item)), "x");
    }
};

// Both packages' listings are read, and the result comes sorted with duplicates removed.
// Caches/Example comes only from the second package's own lines, Logs/Example from the
// doubled-slash form, and Library, LaunchDaemons, the ".." path, the missing plist, the Apple
// plist and the app bundle itself are left out.
TEST_F(Receipts, ListsExistingRemovableTopLevelItemsOfThePackages) {
    std::vector<std::string> found;
    for (const Leftover& item : PackageReceipts::items(app, paths, tool)) {
        EXPECT_EQ(item.category, LeftoverCategory::installed);
        EXPECT_EQ(item.confidence, MatchConfidence::related);
        EXPECT_FALSE(item.isSelectedByDefault());
        // This strips the temporary directory and its slash to leave a relative path.
        found.push_back(item.url.substr(dir.path().size() + 1));
    }
    EXPECT_EQ(found,
              (std::vector<std::string>{
                  "system/Library/Audio/Plug-Ins/Components/Example.component",
                  "system/Library/Caches/Example",
                  "system/Library/Logs/Example",
                  "system/Library/Preferences/com.example.tool.plist",
              }));
}

// Setting trashOverride makes the call return empty before running the tool, as the absent "ran"
// marker shows. A missing tool, a tool that exits with failure, and the default tool path on this
// machine all yield empty lists.
TEST_F(Receipts, EmptyInTheSandboxWithoutAPackageOrWithoutTheTool) {
    SystemPaths sandboxed = paths;
    sandboxed.trashOverride = dir / "Trash";
    EXPECT_TRUE(PackageReceipts::items(app, sandboxed, tool).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/ran"));

    EXPECT_TRUE(PackageReceipts::items(app, paths, dir / "bin/missing").empty());
    writeFile(tool, "#!/bin/sh\necho 'No receipt for this path.' >&2\nexit 1\n");
    EXPECT_TRUE(PackageReceipts::items(app, paths, tool).empty());
    EXPECT_TRUE(PackageReceipts::items(app, paths).empty()); // no package tool on this system
}

// A line counts only when it names an item directly inside one of the known Library folders, and
// the result is rooted at the given path. Repeated and trailing slashes collapse. Case must match,
// so "library/caches/example" is refused. Extensions, folders themselves, deeper files, the empty
// line, ".." and an embedded NUL are refused.
TEST(PackageReceiptPaths, TopLevelItems) {
    const struct {
        std::string_view line;
        std::optional<std::string> item;
    } cases[] = {
        {"Library/Application Support/Example", "/r/Library/Application Support/Example"},
        {"Library/Application Support/Example/data.bin", std::nullopt},
        {"Library/Audio/Plug-Ins/Components/Example.component",
         "/r/Library/Audio/Plug-Ins/Components/Example.component"},
        {"Library/Audio/Plug-Ins/Components", std::nullopt},
        {"//Library///Caches/Example/", "/r/Library/Caches/Example"},
        {"library/caches/example", std::nullopt},
        {"Library/Extensions/Example.kext", std::nullopt},
        {"Library", std::nullopt},
        {"", std::nullopt},
        {"Library/Caches/..", std::nullopt},
        {std::string_view("Library/Caches/\0x", 17), std::nullopt}, // names Caches itself to the system
    };
    for (const auto& c : cases) EXPECT_EQ(PackageReceipts::topLevelItem(c.line, "/r"), c.item) << c.line;
}

// A FIFO with no writer opens without the call hanging. The descriptor check then opens /dev/null
// before and after a probe: the same number both times means the probe closed what it opened.
TEST(Permissions, ProbeOpensForReadingWithoutKeepingOrBlocking) {
    TempDir dir;
    writeFile(dir / "db", "x");
    ::chmod((dir / "db").c_str(), 0600);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_TRUE(Permissions::canOpenForReading(dir / "db"));
    EXPECT_TRUE(Permissions::canOpenForReading(dir / "fifo"));
    EXPECT_FALSE(Permissions::canOpenForReading(dir / "missing"));
    EXPECT_TRUE(Permissions::hasFullDiskAccess());

    // No descriptor stays open: the next one opened is the lowest free number.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    Permissions::canOpenForReading(dir / "db");
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(after);
    EXPECT_EQ(before, after);

    // Closed to its owner too: refused whoever runs the suite.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "db").c_str(), 0);
    const std::string db = dir / "db";
    EXPECT_EQ(runAsNobody([db] { return Permissions::canOpenForReading(db) ? 1 : 0; }), 0);
}

} // namespace
} // namespace brightnook
