#include "UninstallerFixture.h"

#include "core/foundation/SystemPaths.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

extern char** environ;

namespace brightnook {
namespace {

namespace fs = std::filesystem;

// Makes a file immutable (not even root may delete it) while it lives; held
// by descriptor, so it is let go wherever the file has moved meanwhile.
class Immutable final {
public:
    explicit Immutable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int flags = flags_ | FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~Immutable() {
        if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (fd_ >= 0) ::close(fd_);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool isSet() const { return set_; }

private:
    int fd_ = -1;
    int flags_ = 0;
    bool set_ = false;
};

// Three apps without executables; Alpha and Beta leave two items each.
class UninstallerModelTest : public test::UninstallerFixture {
protected:
    void SetUp() override {
        UninstallerFixture::SetUp();
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            std::string id = std::string("com.example.") + name;
            sandbox.addApp({.name = name, .bundleID = id, .executable = name, .machO = ""});
            if (std::string(name) == "Gamma") continue;
            sandbox.file(sandbox.userLibrary("Application Support/" + id + "/data"), 5000);
            sandbox.file(sandbox.userLibrary("Caches/" + id + "/cache.db"), 9000);
        }
        scan();
    }

    const Leftover& cacheOf(const AppReport& report) const {
        for (const Leftover& item : report.leftovers)
            if (item.category == LeftoverCategory::caches) return item;
        throw std::runtime_error("no cache");
    }

    bool exists(const std::string& path) const { return fs::exists(fs::symlink_status(path)); }
};

TEST_F(UninstallerModelTest, FocusFollowsTheCheckOrder) {
    UninstallerModel& m = model();
    const AppReport a = reportNamed("Alpha"), b = reportNamed("Beta"), c = reportNamed("Gamma");
    m.toggle(a);
    m.toggle(b);
    m.focus(a); // focusing does not check
    EXPECT_EQ(m.checkedApps().size(), 2u);
    m.toggle(c);
    EXPECT_EQ(m.focusedID(), c.id());

    struct Step {
        const AppReport* uncheck;
        std::optional<std::string> focus;
    };
    const Step steps[] = {{&c, b.id()}, {&b, a.id()}, {&a, std::nullopt}};
    for (const Step& step : steps) {
        m.toggle(*step.uncheck);
        EXPECT_EQ(m.focusedID(), step.focus) << step.uncheck->app.name;
    }
    EXPECT_TRUE(m.checkedApps().empty());

    // Checking again refocuses and adds nothing twice.
    m.check(a);
    m.check(b);
    m.check(a);
    EXPECT_EQ(m.focusedID(), a.id());
    m.toggle(a);
    EXPECT_EQ(m.focusedID(), b.id());
    m.toggle(b);
    EXPECT_EQ(m.focusedID(), std::nullopt);
}

TEST_F(UninstallerModelTest, ChoicesOutliveUncheckingButNotAScan) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    const Leftover cache = cacheOf(alpha);
    ASSERT_EQ(alpha.leftovers.size(), 2u);
    ASSERT_TRUE(m.isChosen(cache, alpha)); // exact and unshared: chosen by default

    m.toggle(alpha);
    EXPECT_EQ(m.checkedItemCount(), 3);
    EXPECT_EQ(m.checkedSize(), alpha.totalSize());
    m.setChosen(false, cache, alpha);
    m.toggle(alpha);
    m.toggle(alpha);
    EXPECT_FALSE(m.isChosen(cache, alpha));
    EXPECT_EQ(m.chosenLeftovers(alpha).size(), 1u);
    EXPECT_EQ(m.checkedItemCount(), 2);
    EXPECT_EQ(m.checkedSize(), alpha.totalSize() - cache.size);
    EXPECT_EQ(m.removalSize(alpha), alpha.totalSize() - cache.size);

    scan();
    EXPECT_TRUE(m.isChosen(cache, reportNamed("Alpha")));
    EXPECT_TRUE(m.checkedApps().empty());
    EXPECT_EQ(m.focusedID(), std::nullopt);
}

TEST_F(UninstallerModelTest, CountsIgnoreTheSearch) {
    UninstallerModel& m = model();
    m.setSearch(QStringLiteral("no such app"));
    EXPECT_TRUE(m.visibleReports().empty());
    EXPECT_EQ(m.count(AppFilter::all), 3);
    m.setSearch(QStringLiteral("beta"));
    ASSERT_EQ(m.visibleReports().size(), 1u);
    EXPECT_EQ(m.visibleReports()[0].app.name, "Beta");
}

TEST_F(UninstallerModelTest, PasswordIsAskedForAChosenLeftoverTheUserCannotWrite) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    const Leftover cache = cacheOf(alpha);
    protect(fs::path(cache.url).parent_path().string());
    m.toggle(alpha);
    EXPECT_TRUE(m.checkedNeedPassword());
    m.setChosen(false, cache, alpha);
    EXPECT_FALSE(m.checkedNeedPassword());
    m.toggle(alpha);
    m.toggle(reportNamed("Beta"));
    EXPECT_TRUE(m.checkedNeedPassword()); // its own cache lies in the protected folder too
}

TEST_F(UninstallerModelTest, CleanRemovesCelebratesAndCountsTheBytes) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    m.toggle(alpha);
    m.setIsConfirming(true);
    clean();

    EXPECT_FALSE(m.isConfirming());
    ASSERT_TRUE(m.celebration());
    EXPECT_EQ(m.celebration()->headline, QStringLiteral("Sparkling clean!"));
    EXPECT_EQ(m.celebration()->detail, QStringLiteral("1 app and 2 leftovers are in the Trash."));
    EXPECT_TRUE(m.celebration()->failures.isEmpty());
    ASSERT_TRUE(m.show());
    EXPECT_EQ(m.show()->consumed, 1);
    EXPECT_TRUE(m.show()->isFinale);
    EXPECT_EQ(m.show()->progress, 1.0);
    ASSERT_TRUE(m.lastReport());
    EXPECT_EQ(m.lastReport()->records.size(), 3u);
    EXPECT_EQ(app->lifetimeBytes(), m.lastReport()->freedBytes());
    EXPECT_FALSE(exists(alpha.app.url));
    for (const RemovalRecord& record : m.lastReport()->records)
        EXPECT_TRUE(isInside(record.trashed, *sandbox.paths().trashOverride)) << record.trashed;
    // The app left the list and the selection.
    EXPECT_EQ(m.reports().size(), 2u);
    EXPECT_TRUE(m.checkedApps().empty());
    EXPECT_EQ(m.focusedID(), std::nullopt);
    EXPECT_TRUE(m.canUndo());
}

TEST_F(UninstallerModelTest, NothingCheckedStillPlaysTheShow) {
    UninstallerModel& m = model();
    clean();
    ASSERT_TRUE(m.celebration());
    EXPECT_EQ(m.celebration()->headline, QStringLiteral("Nothing was removed"));
    EXPECT_FALSE(m.show()->isFinale);
    EXPECT_EQ(m.show()->consumed, 0);
    EXPECT_TRUE(m.lastReport()->records.empty());
    EXPECT_EQ(app->lifetimeBytes(), 0);
    EXPECT_FALSE(m.canUndo());
}

TEST_F(UninstallerModelTest, AnAppThatVanishedGivesItsLineAndLeavesTheList) {
    UninstallerModel& m = model();
    const AppReport beta = reportNamed("Beta"), gamma = reportNamed("Gamma");
    m.toggle(beta);
    fs::remove_all(beta.app.url);
    fs::remove_all(gamma.app.url); // not checked, gone all the same
    clean();
    EXPECT_EQ(m.celebration()->headline, QStringLiteral("Nothing was removed"));
    ASSERT_EQ(m.celebration()->failures.size(), 1);
    EXPECT_TRUE(m.celebration()->failures[0].startsWith(QStringLiteral("Beta.app: ")))
        << m.celebration()->failures[0].toStdString();
    EXPECT_EQ(m.reports().size(), 1u);
    EXPECT_EQ(m.reports()[0].app.name, "Alpha");
    // Its leftovers were not touched: a request whose app fails is dropped.
    EXPECT_TRUE(exists(cacheOf(beta).url));
}

// Undo after a partial failure: only what came back leaves the lifetime
// total, and only what failed stays for a second Undo.
TEST_F(UninstallerModelTest, PartialUndoKeepsOnlyWhatFailed) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    m.toggle(alpha);
    clean();
    const RemovalReport report = *m.lastReport();
    const std::int64_t freed = report.freedBytes();
    const Leftover cache = cacheOf(alpha);
    std::int64_t cacheBytes = 0;
    for (const RemovalRecord& record : report.records)
        if (record.original == cache.url) cacheBytes = record.size;
    ASSERT_GT(cacheBytes, 0);
    // Something new took the cache's place: putting it back must fail, never replace.
    test::writeFile(cache.url, "newcomer");

    m.undo();
    EXPECT_TRUE(m.isRestoring());
    ASSERT_TRUE(test::waitUntil([&] { return !m.isRestoring(); }));
    EXPECT_EQ(m.phase(), Phase::done);
    EXPECT_EQ(app->lifetimeBytes(), freed - (freed - cacheBytes));
    ASSERT_TRUE(m.lastReport());
    ASSERT_EQ(m.lastReport()->records.size(), 1u);
    EXPECT_EQ(m.lastReport()->records[0].original, cache.url);
    ASSERT_EQ(m.celebration()->failures.size(), 1);
    EXPECT_TRUE(m.celebration()->failures[0].startsWith(QStringLiteral("com.example.Alpha: ")));
    // The celebration speaks only of what is still in the Trash.
    EXPECT_EQ(m.celebration()->bytes, cacheBytes);
    EXPECT_EQ(m.celebration()->detail, QStringLiteral("Still in the Trash: 1 leftover."));
    EXPECT_TRUE(exists(alpha.app.url));
    EXPECT_TRUE(m.canUndo());
    // The app that came back returns to the list behind the celebration, with no parade.
    ASSERT_TRUE(test::waitUntil([&] { return m.reports().size() == 3u; }));
    EXPECT_EQ(m.phase(), Phase::done);

    // The second Undo retries only the cache and subtracts only its bytes.
    fs::remove_all(cache.url);
    m.undo();
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::results; }));
    EXPECT_EQ(app->lifetimeBytes(), 0);
    EXPECT_FALSE(m.lastReport());
    EXPECT_FALSE(m.celebration());
    EXPECT_TRUE(exists(cache.url + "/cache.db"));
    ASSERT_TRUE(test::waitUntil([&] { return cacheOf(reportNamed("Alpha")).url == cache.url; }));
    EXPECT_EQ(m.phase(), Phase::results);
}

// After a cleaning the apps that stay drop the leftovers that are gone, and
// after an Undo the list takes back what returned, without a new parade.
TEST_F(UninstallerModelTest, TheListFollowsTheDiskAfterCleaningAndUndo) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha"), beta = reportNamed("Beta");
    m.toggle(alpha);
    m.toggle(beta);
    m.toggle(beta); // checked and unchecked: Beta stays
    fs::remove_all(cacheOf(beta).url);
    clean();
    ASSERT_EQ(m.reports().size(), 2u);
    EXPECT_EQ(reportNamed("Beta").leftovers.size(), beta.leftovers.size() - 1);

    int scans = 0;
    QObject::connect(&m, &ToolModel::phaseChanged, [&] { scans += m.phase() == Phase::scanning; });
    m.undo();
    ASSERT_TRUE(test::waitUntil([&] { return m.reports().size() == 3u; }));
    EXPECT_EQ(m.phase(), Phase::results);
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(reportNamed("Alpha").leftovers.size(), alpha.leftovers.size());
    EXPECT_FALSE(m.celebration());
}

// While a checked app is asked to quit, the cleaning show names it.
TEST_F(UninstallerModelTest, TheShowNamesTheAppItWaitsFor) {
    const std::string bundle =
        sandbox.addApp({.name = "Sleeper", .bundleID = "com.example.Sleeper", .executable = "Sleeper", .machO = ""});
    const std::string program = bundle + "/Contents/MacOS/Sleeper";
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file("/bin/sleep", program);
    pid_t pid = 0;
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ), 0);
    const auto reap = std::unique_ptr<pid_t, void (*)(pid_t*)>(&pid, [](pid_t* child) {
        ::kill(*child, SIGKILL);
        ::waitpid(*child, nullptr, 0);
    });
    scan();
    UninstallerModel& m = model();
    m.toggle(reportNamed("Sleeper"));
    ASSERT_EQ(m.checkedRunning().size(), 1u);
    m.clean();
    ASSERT_TRUE(m.show());
    EXPECT_EQ(m.show()->status, QStringLiteral("Waiting for Sleeper to quit…"));
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::done; }));
    EXPECT_FALSE(exists(bundle));
}

// The celebration's detail follows a delete for good.
TEST_F(UninstallerModelTest, DeleteForGoodChangesWhereTheCelebrationSaysTheItemsAre) {
    UninstallerModel& m = model();
    m.toggle(reportNamed("Alpha"));
    clean();
    EXPECT_EQ(m.celebration()->detail, QStringLiteral("1 app and 2 leftovers are in the Trash."));
    m.purge();
    ASSERT_TRUE(test::waitUntil([&] { return m.isPurged(); }));
    EXPECT_EQ(m.celebration()->detail, QStringLiteral("1 app and 2 leftovers are deleted for good."));
}

// Delete for good after a partial undo acts only on what is still in the
// Trash, and Undo is refused after it.
TEST_F(UninstallerModelTest, PurgeAfterPartialUndoLeavesWhatCameBack) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    m.toggle(alpha);
    clean();
    const Leftover cache = cacheOf(alpha);
    std::string cacheInTrash;
    for (const RemovalRecord& record : m.lastReport()->records)
        if (record.original == cache.url) cacheInTrash = record.trashed;
    test::writeFile(cache.url, "newcomer");
    m.undo();
    ASSERT_TRUE(test::waitUntil([&] { return !m.isRestoring(); }));
    const std::int64_t lifetime = app->lifetimeBytes();

    m.purge();
    EXPECT_TRUE(m.isPurging());
    EXPECT_FALSE(m.canUndo());
    ASSERT_TRUE(test::waitUntil([&] { return !m.isPurging(); }));
    EXPECT_TRUE(m.isPurged());
    EXPECT_FALSE(exists(cacheInTrash));
    EXPECT_TRUE(exists(alpha.app.url));
    EXPECT_EQ(test::readFile(cache.url), "newcomer");
    EXPECT_FALSE(m.canUndo());

    // Nothing is left to put back: Undo does nothing, and the total stays.
    m.undo();
    EXPECT_FALSE(m.isRestoring());
    m.purge();
    EXPECT_FALSE(m.isPurging());
    EXPECT_EQ(app->lifetimeBytes(), lifetime);
    EXPECT_EQ(m.phase(), Phase::done);
}

// After a delete for good that failed in part, Undo stays offered for what
// is still in the Trash, and only that comes back and leaves the total.
TEST_F(UninstallerModelTest, PartialPurgeKeepsUndoForWhatIsStillInTheTrash) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    const Leftover cache = cacheOf(alpha);
    protect(fs::path(cache.url).parent_path().string());
    m.toggle(alpha);
    clean();
    ASSERT_EQ(m.lastReport()->records.size(), 3u);
    std::int64_t cacheBytes = 0;
    std::string cacheInTrash;
    for (const RemovalRecord& record : m.lastReport()->records)
        if (record.original == cache.url) {
            ASSERT_TRUE(record.carrier) << "the protected cache travels in a carrier";
            cacheBytes = record.size;
            cacheInTrash = record.trashed;
        }
    // Deleting it needs the administrator, and the prompt is dismissed.
    const Immutable stuck(cacheInTrash + "/cache.db");
    if (!stuck.isSet()) GTEST_SKIP() << "this file system keeps no immutable flag";
    runner->use(test::cancellingRunner());
    m.purge();
    ASSERT_TRUE(test::waitUntil([&] { return !m.isPurging(); }));
    EXPECT_FALSE(m.isPurged());
    ASSERT_EQ(m.lastReport()->records.size(), 1u);
    EXPECT_EQ(m.lastReport()->records[0].original, cache.url);
    EXPECT_EQ(m.celebration()->failures.size(), 1);
    EXPECT_TRUE(m.canUndo());

    const std::int64_t lifetime = app->lifetimeBytes();
    runner->use(test::shellRunner());
    m.undo();
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::results; }));
    EXPECT_EQ(app->lifetimeBytes(), lifetime - cacheBytes);
    EXPECT_TRUE(exists(cache.url + "/cache.db"));
    EXPECT_FALSE(exists(alpha.app.url));
}

// Undo, delete for good and clean are refused while one of them runs.
TEST_F(UninstallerModelTest, OverlappingActionsAreRefused) {
    UninstallerModel& m = model();
    const AppReport alpha = reportNamed("Alpha");
    m.toggle(alpha);
    clean();
    const RemovalReport report = *m.lastReport();

    m.undo();
    ASSERT_TRUE(m.isRestoring());
    m.purge();
    m.undo();
    m.clean();
    EXPECT_FALSE(m.isPurging());
    EXPECT_EQ(m.phase(), Phase::done);
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::results; }));
    EXPECT_EQ(app->lifetimeBytes(), 0); // subtracted once
    for (const RemovalRecord& record : report.records) EXPECT_TRUE(exists(record.original)) << record.original;

    // While a delete for good runs, neither Undo nor a cleaning starts.
    m.toggle(reportNamed("Beta"));
    clean();
    m.purge();
    ASSERT_TRUE(m.isPurging());
    m.undo();
    m.clean();
    EXPECT_FALSE(m.isRestoring());
    EXPECT_EQ(m.phase(), Phase::done);
    ASSERT_TRUE(test::waitUntil([&] { return !m.isPurging(); }));
    EXPECT_TRUE(m.isPurged());
    EXPECT_EQ(m.phase(), Phase::done);
}

// Moving apps to the Trash and back is not their activity: after a removal
// of two apps in folders of their own, with their leftovers, and its Undo,
// every app's last activity is what it was. The folder that holds an app
// takes the time the app left and came back; the files in it keep theirs.
TEST_F(UninstallerModelTest, UndoLeavesTheLastActivityAsItWas) {
    UninstallerModel& m = model();
    const std::string deltaNote = sandbox.applications("Delta Suite/Read Me.txt");
    const std::string echoPreferences = sandbox.userLibrary("Preferences/com.example.Echo.plist");
    for (const char* name : {"Delta", "Echo"}) {
        const std::string id = std::string("com.example.") + name;
        sandbox.addApp({.name = name, .bundleID = id, .executable = name, .machO = ""},
                       sandbox.applications(std::string(name) + " Suite"));
        sandbox.file(sandbox.applications(std::string(name) + " Suite/Read Me.txt"), 300);
        sandbox.file(sandbox.userLibrary("Preferences/" + id + ".plist"), 300);
        sandbox.file(sandbox.userLibrary("Logs/" + id + "/log.txt"), 300);
    }
    // Every entry of the tree long ago; one file of each app a little later.
    constexpr std::int64_t then = 1'600'000'000;
    const auto setTime = [](const std::string& path, std::int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.root())) setTime(entry.path(), then);
    setTime(deltaNote, then + 500);
    setTime(echoPreferences, then + 900);
    scan();
    const std::map<std::string, std::optional<std::int64_t>> before = {
        {"Alpha", then}, {"Delta", then + 500}, {"Echo", then + 900}};
    for (const auto& [name, date] : before) EXPECT_EQ(reportNamed(name).lastActivity(), date) << name;

    // Each app goes with its folder and its leftovers, then comes back.
    m.toggle(reportNamed("Delta"));
    m.toggle(reportNamed("Echo"));
    clean();
    ASSERT_TRUE(m.celebration());
    ASSERT_TRUE(m.celebration()->failures.isEmpty()) << m.celebration()->failures.join('\n').toStdString();
    ASSERT_FALSE(exists(deltaNote));
    ASSERT_EQ(m.reports().size(), 3u); // the two left the list: five again once Undo has put them back
    m.undo();
    ASSERT_TRUE(test::waitUntil([&] { return m.reports().size() == 5u; }));
    ASSERT_TRUE(exists(deltaNote));
    struct stat folder {};
    ASSERT_EQ(::lstat(sandbox.applications("Delta Suite").c_str(), &folder), 0);
    EXPECT_NE(folder.st_mtim.tv_sec, then); // the moves did touch the folder
    for (const auto& [name, date] : before) EXPECT_EQ(reportNamed(name).lastActivity(), date) << name;
}

} // namespace
} // namespace brightnook
