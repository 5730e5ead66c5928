// The process-wide held-up list and the scan log written from it.
#include "core/foundation/Patience.h"
#include "core/platform/MainBundle.h"
#include "core/platform/SystemInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace brightnook;

namespace {

// Patience keeps its held-up list for the whole process, so each test starts and ends with it
// empty; TearDown also drops any bundle override so later tests see the real main bundle.
class HeldUpTest : public ::testing::Test {
protected:
    void SetUp() override { Patience::startOver(); }
    void TearDown() override {
        Patience::startOver();
        platform::setMainBundleForTesting(std::nullopt);
    }

    // Declared before paths, so it is built first; the paths initializer reads root.path().
    test::TempDir root;
    // The app's state folder as a live run has it, beside the home folder.
    SystemPaths paths = [this] {
        SystemPaths result = SystemPaths::sandbox(root.path());
        // The data folder sits under root/data/brightnook, so the log is expected at the path
        // log() returns rather than inside the home folder.
        result.dataFolder = root / "data/brightnook";
        return result;
    }();
    std::string log() const { return root / "data/brightnook/Logs/scan.log"; }
};

// The log with every head line's time stamp (2025-03-01T09:05:07Z) replaced
// by "<time>"; a malformed stamp stays as it is and fails the comparison.
std::string withoutTimes(const std::string& log) {
    std::string result;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line with no trailing newline is still taken whole, up to the end of the text.
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(start, end - start);
        const std::string shape = "dddd-dd-ddTdd:dd:ddZ ";
        // A line must be longer than the stamp shape, so a line holding only a stamp and its space
        // stays as it is.
        bool stamped = line.size() > shape.size();
        for (size_t i = 0; stamped && i < shape.size(); ++i)
            stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        // The substring keeps the space after the Z: with "2025-03-01T09:05:07Z Linux" the shape
        // is 21 characters, substr(20) gives " Linux", and the line becomes "<time> Linux".
        if (stamped) line = "<time>" + line.substr(shape.size() - 1);
        result += line;
        start = end;
    }
    return result;
}

} // namespace

TEST_F(HeldUpTest, EmptyListWritesNothing) {
    // With nothing held up, keepRecord leaves the home untouched; lstat failing shows no Library
    // folder was made.
    Patience::keepRecord(paths);
    struct stat status;
    EXPECT_NE(::lstat((paths.home + "/Library").c_str(), &status), 0);
}

TEST_F(HeldUpTest, EntriesAreAppendedToTheLog) {
    // The override's CFBundleVersion of 120 is what the head line reports as the build.
    platform::setMainBundleForTesting(
        platform::MainBundleInfo{.path = "/Applications/Brightnook.app", .info = {{"CFBundleVersion", "120"}}});
    const std::string head = "<time> " + platform::systemName() + " " + platform::systemVersionString() +
        ", build 120, /Applications/Brightnook.app, full disk access: true\n";

    Patience::heldUp("/Volumes/Archive");
    // Recording the same path twice yields two entries, and both are written.
    Patience::heldUp("/Volumes/Archive");
    Patience::keepRecord(paths);
    EXPECT_EQ(withoutTimes(test::readFile(log())), head + "  /Volumes/Archive\n  /Volumes/Archive\n");
    // keepRecord writes the list without emptying it.
    EXPECT_EQ(Patience::stuck().size(), 2u); // the list is kept

    // After the list is cleared, only the new path follows the second head line, and the earlier
    // record stays ahead of it in the file.
    Patience::startOver();
    Patience::heldUp("/home/someone/Library/Mail");
    Patience::keepRecord(paths);
    EXPECT_EQ(withoutTimes(test::readFile(log())),
              head + "  /Volumes/Archive\n  /Volumes/Archive\n" + head + "  /home/someone/Library/Mail\n");
    // Nothing of the log lands in a macOS-style folder of the home.
    EXPECT_FALSE(test::exists(paths.home + "/Library"));
}

// A sandbox keeps its log inside the sandbox, with the rest of its state.
TEST_F(HeldUpTest, ASandboxKeepsItsLogInside) {
    // These sandbox paths keep the default data folder, so the log goes under the sandbox home's
    // Application Support folder.
    const SystemPaths sandbox = SystemPaths::sandbox(root / "box");
    Patience::heldUp("/stalled");
    Patience::keepRecord(sandbox);
    EXPECT_TRUE(test::readFile(root / "box/home/Library/Application Support/Brightnook/Logs/scan.log")
                    .ends_with("\n  /stalled\n"));
    // The fixture's own data folder is never created by this write.
    EXPECT_FALSE(test::exists(root / "data"));
}

TEST_F(HeldUpTest, ExistingLogIsNeverReplaced) {
    platform::setMainBundleForTesting(platform::MainBundleInfo{.path = "/opt/brightnook", .info = {}});
    // The file written here stands for a log from an earlier run.
    test::writeFile(log(), "older entry\n");
    Patience::heldUp("/stalled");
    Patience::keepRecord(paths);
    const std::string text = test::readFile(log());
    EXPECT_TRUE(text.starts_with("older entry\n")) << text;
    // No string "CFBundleVersion": the build reads "?".
    EXPECT_NE(text.find(", build ?, /opt/brightnook, full disk access: "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n  /stalled\n")) << text;
}

TEST_F(HeldUpTest, CurrentLimitFollowsTheList) {
    // An empty list gives the full 5 s limit; a single held-up path cuts it to 1 s.
    EXPECT_EQ(Patience::currentLimit(), 5.0);
    Patience::heldUp("/x");
    EXPECT_EQ(Patience::currentLimit(), 1.0);
    Patience::startOver();
    EXPECT_EQ(Patience::currentLimit(), 5.0);
}

// The writer appends "0", "1", … in order; each copy the reader takes must be an unbroken prefix
// of that sequence and no shorter than the copy before it.
TEST_F(HeldUpTest, CopiesAreNeverTorn) {
    constexpr int count = 20000;
    std::thread writer([] {
        for (int i = 0; i < count; ++i) Patience::heldUp(std::to_string(i));
    });
    bool ordered = true;
    size_t last = 0;
    // The loop ends once a copy holds all 20000 entries, or as soon as a copy is out of order.
    while (last < static_cast<size_t>(count) && ordered) {
        const std::vector<std::string> copy = Patience::stuck();
        for (size_t i = 0; i < copy.size() && ordered; ++i) ordered = copy[i] == std::to_string(i);
        ordered = ordered && copy.size() >= last;
        last = copy.size();
    }
    writer.join();
    EXPECT_TRUE(ordered);
}

TEST(MainBundleTest, IsTheExecutablesFolderWithItsInfoPlist) {
    // The build writes an Info.plist beside this test program.
    char buffer[4096];
    // readlink does not add a terminating null, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    const std::string executable(buffer, static_cast<size_t>(length));

    const platform::MainBundleInfo bundle = platform::mainBundle();
    EXPECT_EQ(bundle.path, executable.substr(0, executable.rfind('/')));
    EXPECT_EQ(bundle.info.at("CFBundleVersion"), "77");
    EXPECT_EQ(bundle.info.at("CFBundleIdentifier"), "com.brightnook.tests");
    // Keys whose values are not strings are left out of info.
    EXPECT_FALSE(bundle.info.contains("LSMinimumSystemVersionByArchitecture")); // not a string

    platform::setMainBundleForTesting(platform::MainBundleInfo{.path = "/x.app", .info = {}});
    EXPECT_EQ(platform::mainBundle().path, "/x.app");
    platform::setMainBundleForTesting(std::nullopt);
    // Clearing the override gives back the same bundle that was read at the start.
    EXPECT_EQ(platform::mainBundle(), bundle);
}

TEST(SystemInfoTest, OpenForReadingProbe) {
    test::TempDir root;
    test::writeFile(root / "readable", "x");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    EXPECT_TRUE(platform::canOpenForReading(root / "readable"));
    // A FIFO with no writer would normally block a plain open for reading, so the probe has to
    // return without waiting.
    EXPECT_TRUE(platform::canOpenForReading(root / "fifo")); // without a writer, and without hanging
    EXPECT_FALSE(platform::canOpenForReading(root / "missing"));

    test::writeFile(root / "private", "x");
    ASSERT_EQ(::chmod((root / "private").c_str(), 0600), 0);
    // The folder is opened to everyone, so only the file's own 0600 mode keeps the other user from
    // reading it.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string file = root / "private";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    // The file belongs to root with mode 0600, so the probe run as nobody must report it
    // unreadable and return 0.
    EXPECT_EQ(test::runAsNobody([file] { return platform::canOpenForReading(file) ? 1 : 0; }), 0);
}
