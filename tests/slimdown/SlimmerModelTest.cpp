// The Slim Down model over sandbox trees of real, sealed Mach-O apps: what a
// scan lists and how the selection behaves; the slimming run's schedule in
// virtual time (batches, waits, rising gulps, the history written as each
// batch settles); bad input; and restoring.
#include "SlimDownFixture.h"

#include "app/toolkit/model/RunningApps.h"
#include "core/foundation/MachO.h"
#include "core/platform/MainBundle.h"
#include "core/slimming/SlimHistory.h"

#include <QProcess>
#include <QScopeGuard>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>

namespace brightnook {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<SlimPlan>& plans) {
    std::vector<std::string> result;
    for (const SlimPlan& plan : plans) result.push_back(plan.app.name);
    return result;
}

// Files of the process may not grow beyond `bytes` while it lives; a write
// past that fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Ignores SIGXFSZ before lowering the limit, keeping the previous handler to put back, so a
    // write past the limit returns an error instead of ending the test process.
    explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // The soft limit may not exceed the hard one, or setrlimit fails. For example, 256 KiB
        // under an unlimited hard limit becomes 256 KiB, and a request above a finite hard limit
        // is cut down to that limit.
        limit.rlim_cur = std::min(bytes, saved_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the handler, so no write is still held to the low limit while
    // SIGXFSZ has its default action again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    // Not copyable: two copies would each restore the saved limit and handler, the second one
    // undoing whatever was set in between.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // The limits in force before the constructor ran; the destructor puts them back.
    rlimit saved_{};
    // The SIGXFSZ disposition that std::signal returned, put back by the destructor.
    void (*handler_)(int);
};

class SlimmerModelTest : public test::SlimDownFixture {
protected:
    // Clears the main-bundle override that the scan test sets, so the next test starts without it.
    void TearDown() override { platform::setMainBundleForTesting(std::nullopt); }

    // Checks the candidates named, by their ids.
    void check(const std::vector<std::string>& wanted) {
        // Collects the ids of candidates whose names are wanted. A name that is not a candidate is
        // skipped without notice, and setCheckedApps then replaces the whole selection with these
        // ids.
        std::set<std::string> ids;
        for (const SlimPlan& plan : model().candidates())
            if (std::find(wanted.begin(), wanted.end(), plan.app.name) != wanted.end()) ids.insert(plan.id());
        model().setCheckedApps(ids);
    }

    // Slims what is checked, tracing the run, and waits for the celebration.
    void slim() {
        // Hooks up the observers before the run starts, so the first outcome and the first prompt
        // are both traced; tracing is on only across the run.
        connect();
        clock->tracing = true;
        model().clean();
        // Waits for the done phase, which comes after the celebration's final wait; an assertion
        // failure here returns from slim with tracing still on.
        ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
        clock->tracing = false;
    }

    void connect() {
        // Shared so that the lambda keeps the last traced count after connect returns. It starts
        // at 0, so a show whose count is still 0 is never traced.
        auto consumed = std::make_shared<int>(0);
        QObject::connect(&model(), &ToolModel::showChanged, &model(), [this, consumed] {
            // showChanged can fire more than once for the same outcome; only a new consumed count
            // adds a line.
            if (!model().show() || model().show()->consumed == *consumed) return;
            *consumed = model().show()->consumed;
            // What the disk's history holds the moment the outcome shows.
            const auto onDisk = SlimHistory(sandbox().paths()).load().size();
            trace.add("consumed " + std::to_string(*consumed) + " history " + std::to_string(onDisk));
        });
        // One "prompt" line for each script the runner runs, so the trace shows where the password
        // batches fall between outcomes.
        runner->onRun([this] { trace.add("prompt"); });
    }
};

TEST_F(SlimmerModelTest, ScanListsCandidatesByScanOrderAndTheAppsLeftAloneByName) {
    // The expected lists below name neither "Self" nor "Arm Only" in the plans or among the
    // excluded: both are left out of the scan's results entirely.
    platform::setMainBundleForTesting(
        platform::MainBundleInfo{"/opt/self", {{"CFBundleIdentifier", "com.example.self"}}});
    // The signature of a longer name takes more room in each slice: the
    // largest saving; the three of five letters save the same.
    addApp("Big Beta Suite");
    addApp("Gamma");
    addApp("Alpha");
    addApp("Logic"); // a plug-in host
    addApp("Self");  // this application: never planned
    // An Apple bundle id: listed among the excluded with the apple blocker, not planned.
    test::SlimAppSpec apple;
    apple.name = "Zeta";
    apple.bundleID = "com.apple.zeta";
    apple.executable = "universal-large";
    test::makeApp(sandbox().applications(), apple);
    test::SlimAppSpec setuid;
    setuid.name = "Tool Box";
    setuid.bundleID = "com.example.toolbox";
    setuid.executable = "universal-large";
    setuid.files.push_back({"Resources/helper", "#!/bin/sh\n"});
    const std::string toolBox = test::makeApp(sandbox().applications(), setuid);
    // A setuid helper (mode 04755) inside the bundle moves the whole app to the excluded, with the
    // setuid blocker.
    ASSERT_EQ(::chmod((toolBox + "/Contents/Resources/helper").c_str(), 04755), 0);
    // Planned, yet absent from the candidates, because its saving is too small.
    test::SlimAppSpec tiny; // universal, but too little to gain
    tiny.name = "Tiny";
    tiny.bundleID = "com.example.tiny";
    test::makeApp(sandbox().applications(), tiny);
    // Only Apple silicon code, so there is nothing to remove; it shows up in no list.
    test::SlimAppSpec arm;
    arm.name = "Arm Only";
    arm.bundleID = "com.example.armonly";
    arm.executable = "arm64";
    test::makeApp(sandbox().applications(), arm);

    scan();
    // The plans come in name order and include Tiny and the two excluded apps.
    EXPECT_EQ(names(model().plans()),
              (std::vector<std::string>{"Alpha", "Big Beta Suite", "Gamma", "Logic", "Tiny", "Tool Box", "Zeta"}));
    // Equal savings keep the scan's (name) order.
    const std::vector<SlimPlan> candidates = model().candidates();
    // The candidates are sorted by saving, largest first. Big Beta Suite leads, and the three
    // five-letter names tie and keep their plan order.
    EXPECT_EQ(names(candidates), (std::vector<std::string>{"Big Beta Suite", "Alpha", "Gamma", "Logic"}));
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_GT(candidates[0].estimatedSavings(), candidates[1].estimatedSavings());
    EXPECT_EQ(candidates[1].estimatedSavings(), candidates[3].estimatedSavings());
    EXPECT_TRUE(candidates[3].hostsPlugins);
    EXPECT_EQ(names(model().excluded()), (std::vector<std::string>{"Tool Box", "Zeta"}));
    EXPECT_EQ(model().excluded()[0].blocker, SlimBlocker::setuid);
    EXPECT_EQ(model().excluded()[1].blocker, SlimBlocker::apple);
    // Draining the sounds also clears them, so each step below sees only its own sounds.
    EXPECT_EQ(plays(), (std::vector<std::string>{"scan"}));

    // Each step acts, then checks the whole selection, the checked plug-in hosts and the sounds
    // that action played.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> checked; // checkedPlans
        std::vector<std::string> hosts;   // checkedHosts
        std::vector<std::string> sounds;
    };
    // A name with no candidate does nothing.
    auto toggle = [this](const std::string& name) {
        for (const SlimPlan& plan : model().candidates())
            if (plan.app.name == name) return model().toggle(plan);
    };
    // Select all checks every candidate but the plug-in host. Checking the host by hand adds it to
    // checkedHosts, and the next select all drops it again. A select all that changes nothing
    // still plays "select".
    const std::vector<Step> steps{
        {"select all", [&] { model().selectAll(); }, {"Big Beta Suite", "Alpha", "Gamma"}, {}, {"select"}},
        {"check the host by hand",
         [&] { toggle("Logic"); },
         {"Big Beta Suite", "Alpha", "Gamma", "Logic"},
         {"Logic"},
         {"select"}},
        {"select all unchecks the host",
         [&] { model().selectAll(); },
         {"Big Beta Suite", "Alpha", "Gamma"},
         {},
         {"select"}},
        {"select all when complete",
         [&] { model().selectAll(); },
         {"Big Beta Suite", "Alpha", "Gamma"},
         {},
         {"select"}},
        {"uncheck one", [&] { toggle("Alpha"); }, {"Big Beta Suite", "Gamma"}, {}, {"deselect"}},
        {"check it again", [&] { toggle("Alpha"); }, {"Big Beta Suite", "Alpha", "Gamma"}, {}, {"select"}},
    };
    // The steps depend on the selection each one leaves, so their order matters.
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(names(model().checkedPlans()), step.checked) << step.what;
        EXPECT_EQ(names(model().checkedHosts()), step.hosts) << step.what;
        EXPECT_EQ(plays(), step.sounds) << step.what;
    }

    // A new scan empties the selection and starts the plans afresh.
    model().startScan();
    // Both are empty as soon as startScan returns, before the scan finishes.
    EXPECT_TRUE(model().checkedApps().empty());
    EXPECT_TRUE(model().plans().empty());
    // Lets the new scan finish, so the test does not end while it is still running.
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
}

TEST_F(SlimmerModelTest, RunScheduleInVirtualTime) {
    struct Case {
        const char* what;
        // Apps in the first list go into the sandbox's Applications folder. Apps in the second go
        // into the protected Admin folder, which needs the password runner.
        std::vector<std::string> writable, password; // checked apps; the second kind need the password
        // A factory, so each case gets a fresh runner.
        std::function<std::shared_ptr<test::ScriptRunner>()> runner;
        // nullopt stands for free space that cannot be read.
        std::optional<std::int64_t> freeSpace;
        bool firstKeepsRunning;
        std::vector<std::string> trace;
        std::vector<std::string> sounds;
        int slimmed;
        int failures;
    };
    // 100 GiB and 3 GiB; the second lies under the 4 GiB named by the second case.
    const std::int64_t plenty = 100LL << 30, scarce = 3LL << 30;
    // In the first case the two writable apps settle one at a time, each followed by a 0.6 wait.
    // One prompt then covers both Admin apps, and the history already holds 4 when outcome 3
    // shows. Each "gulp n" is the app's place in the run: in the keeps-running case only "gulp 1"
    // sounds, because Alpha, at place 0, is passed over.
    const std::vector<Case> cases{
        {"two the user may replace, then two in one password batch",
         {"Alpha", "Beta"},
         {"Admin A", "Admin B"},
         test::shellRunner,
         plenty,
         false,
         {"consumed 1 history 1", "wait 0.6", "consumed 2 history 2", "wait 0.6", "prompt", "consumed 3 history 4",
          "wait 0.6", "consumed 4 history 4", "wait 0.6", "wait 1.1"},
         {"whoosh", "gulp 0", "gulp 1", "gulp 2", "gulp 3", "success"},
         4,
         0},
        {"free space under 4 GiB commits each password copy at once",
         {},
         {"Admin A", "Admin B"},
         test::shellRunner,
         scarce,
         false,
         {"prompt", "consumed 1 history 1", "wait 0.6", "prompt", "consumed 2 history 2", "wait 0.6", "wait 1.1"},
         {"whoosh", "gulp 0", "gulp 1", "success"},
         2,
         0},
        {"free space that cannot be read lets the batch grow",
         {},
         {"Admin A", "Admin B"},
         test::shellRunner,
         std::nullopt,
         false,
         {"prompt", "consumed 1 history 2", "wait 0.6", "consumed 2 history 2", "wait 0.6", "wait 1.1"},
         {"whoosh", "gulp 0", "gulp 1", "success"},
         2,
         0},
        {"a cancelled prompt fails its batch only",
         {"Alpha"},
         {"Admin A"},
         test::cancellingRunner,
         plenty,
         false,
         {"consumed 1 history 1", "wait 0.6", "prompt", "consumed 2 history 1", "wait 0.6", "wait 1.1"},
         {"whoosh", "gulp 0", "gulp 1", "success"},
         1,
         1},
        {"an app that keeps running is passed over without a sound",
         {"Alpha", "Beta"},
         {},
         test::shellRunner,
         plenty,
         true,
         {"consumed 2 history 1", "wait 0.6", "wait 1.1"},
         {"whoosh", "gulp 1", "success"},
         1,
         1},
        {"nothing checked", {}, {}, test::shellRunner, plenty, false, {"wait 0.7"}, {"whoosh", "failure"}, 0, 0},
    };
    // Each case starts over with begin and its own runner, so no apps, history or trace carry over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin(c.runner());
        freeSpace = c.freeSpace;
        const std::string admin = sandbox().applications("Admin");
        // Makes the Admin folder one the user cannot write to, so apps added there go through the
        // password batch.
        protect(admin);
        std::vector<std::string> all;
        for (const std::string& name : c.writable) all.push_back(addApp(name));
        for (const std::string& name : c.password) all.push_back(addApp(name, admin));
        // The executable's path drops the 4-character ".app" suffix from the bundle name:
        // ".../Admin A.app" gives "Contents/MacOS/Admin A". The saved bytes show later that
        // unslimmed apps were left untouched.
        std::vector<std::string> originals;
        for (const std::string& bundle : all)
            originals.push_back(test::readFile(bundle + "/Contents/MacOS/" +
                                               lastComponent(bundle).substr(0, lastComponent(bundle).size() - 4)));

        // A copy of a program that ignores the polite request to quit,
        // running from inside the first app.
        QProcess running;
        // Kills the process at the end of the case, including when an ASSERT returns early, so it
        // never outlives its case.
        auto stop = qScopeGuard([&] {
            if (running.state() != QProcess::NotRunning) {
                running.kill();
                running.waitForFinished(30'000);
            }
        });
        if (c.firstKeepsRunning) {
            const std::string idle = all.front() + "/Contents/Resources/idle";
            // Copies sleep into the first bundle, so the running process lives inside that app.
            fs::copy_file("/bin/sleep", idle);
            // trap '' TERM makes the shell ignore SIGTERM, and exec keeps that ignored disposition
            // for sleep, which then runs for 600 seconds unless it is killed.
            running.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("trap '' TERM; exec '%1' 600").arg(QString::fromStdString(idle))});
            ASSERT_TRUE(running.waitForStarted(30'000));
            // Waits until RunningApps itself sees the app running, so the model will find it at
            // quit time.
            ASSERT_TRUE(test::waitUntil([&] { return RunningApps::isRunning(all.front()); }));
            // Replaces the fixture's quit with the real RunningApps::quit, so the app is really
            // asked to quit and really seen to stay.
            SlimmerModel::Environment seams = engineSeams();
            seams.freeSpace = [] { return std::optional<std::int64_t>(100LL << 30); };
            seams.quit = [](const std::vector<InstalledApp>& apps, QObject* context,
                            std::function<void(std::vector<InstalledApp>)> done) {
                RunningApps::quit(apps, context, std::move(done), 2, 10);
            };
            model().setEnvironment(seams);
        }

        scan();
        // Drains the scan's sound, and the next drain removes the select sound, so the sounds
        // checked after the run begin with "whoosh".
        plays();
        model().selectAll();
        ASSERT_EQ(model().checkedPlans().size(), all.size());
        plays();
        slim();

        // Compares the whole trace, so the order of prompts, outcomes and waits is checked, not
        // just the lines present.
        EXPECT_EQ(trace.lines(), c.trace);
        EXPECT_EQ(plays(), c.sounds);
        ASSERT_TRUE(model().celebration());
        EXPECT_EQ(model().celebration()->headline.toStdString(),
                  c.slimmed ? "Light as a feather!" : "Nothing was changed");
        // Prints every failure line when the count is wrong.
        EXPECT_EQ(model().celebration()->failures.size(), c.failures)
            << model().celebration()->failures.join('\n').toStdString();
        // With nothing slimmed no original went to the Trash, and the line says nothing.
        EXPECT_EQ(
            model().celebration()->detail,
            c.slimmed ? QStringLiteral("Apps slimmed: %1. The originals are in the Trash.").arg(c.slimmed) : QString());
        EXPECT_EQ(static_cast<int>(model().history().size()), c.slimmed);
        // The file on disk and the model agree after the run.
        EXPECT_EQ(SlimHistory(sandbox().paths()).load(), model().history());
        EXPECT_EQ(model().show()->isFinale, c.slimmed > 0);
        // Sums the savings of every record, the total both the lifetime count and the celebration
        // must show.
        std::int64_t saved = 0;
        for (const SlimRecord& record : model().history()) saved += record.savedBytes;
        EXPECT_EQ(app->lifetimeBytes(), saved);
        EXPECT_EQ(model().celebration()->bytes, saved);
        // The slimmed apps leave the plans and the selection; the others stay checked.
        EXPECT_EQ(model().checkedPlans().size(), all.size() - static_cast<std::size_t>(c.slimmed));
        // A slimmed app, found by its record's appURL, keeps only Apple silicon code; any other
        // app's executable must match its saved bytes exactly.
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool slimmed = std::any_of(model().history().begin(), model().history().end(),
                                             [&](const SlimRecord& r) { return r.appURL == all[i]; });
            const std::string exe =
                all[i] + "/Contents/MacOS/" + lastComponent(all[i]).substr(0, lastComponent(all[i]).size() - 4);
            if (slimmed) {
                EXPECT_EQ(MachO::families(exe), std::set<CPUFamily>{CPUFamily::arm}) << exe;
            } else {
                EXPECT_EQ(test::readFile(exe), originals[i]) << exe;
            }
        }
        if (c.firstKeepsRunning) {
            EXPECT_EQ(model().celebration()->failures.front(),
                      QStringLiteral("Alpha did not quit, so it was left as it was."));
        }
    }
}

TEST_F(SlimmerModelTest, AnAppThatCannotBeSlimmedKeepsItsOriginalAndGetsItsLine) {
    struct Case {
        const char* what;
        // Changes the bundle after the scan, or before it when beforeScan is set.
        std::function<void(const std::string& bundle)> change; // after the scan, unless `beforeScan`
        bool beforeScan = false;
        // RLIM_INFINITY means no limit is set for the case.
        rlim_t fileSizeLimit = RLIM_INFINITY; // while slimming
    };
    // A byte of code in the middle of the Apple silicon slice.
    const auto breakSignature = [](const std::string& bundle) {
        // Flips the byte at three quarters of the executable's size: a 400,000-byte file gets
        // offset 300,000.
        const std::string exe = bundle + "/Contents/MacOS/Alpha";
        test::flipByte(exe, fs::file_size(exe) * 3 / 4);
    };
    // No change to the bundle; only the file size limit makes this case fail.
    const auto nothing = [](const std::string&) {};
    const std::vector<Case> cases{
        {"removed", [](const std::string& bundle) { fs::remove_all(bundle); }},
        {"signature broken since the scan", breakSignature},
        {"signature broken already", breakSignature, true},
        {"renamed away",
         [](const std::string& bundle) { fs::rename(bundle, bundle.substr(0, bundle.size() - 4) + " old.app"); }},
        // The file system refuses the thinned executable partway, as a full
        // disk does (the app's small files and the history still fit).
        {"no room for the copy", nothing, false, 256 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sandbox for each case, with the default runner.
        begin();
        const std::string bundle = addApp("Alpha");
        if (c.beforeScan) c.change(bundle);
        scan();
        model().selectAll();
        if (!c.beforeScan) c.change(bundle);
        // Snapshots every regular file under Applications with its bytes. The later comparison of
        // whole maps also catches a file added or taken away, such as a half-written copy.
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(sandbox().applications()))
            if (entry.is_regular_file()) before[entry.path().string()] = test::readFile(entry.path().string());
        std::optional<FileSizeLimit> limit;
        // The limit holds only around slim; reset restores the limit and the handler before the
        // test reads the files again.
        if (c.fileSizeLimit != RLIM_INFINITY) limit.emplace(c.fileSizeLimit);
        slim();
        limit.reset();
        // Exactly one failure line for the single app, beginning with the app's name.
        ASSERT_EQ(model().celebration()->failures.size(), 1);
        EXPECT_TRUE(model().celebration()->failures.front().startsWith(QStringLiteral("Alpha: ")))
            << model().celebration()->failures.front().toStdString();
        // Nothing was recorded, either in the model or on disk.
        EXPECT_TRUE(model().history().empty());
        EXPECT_TRUE(SlimHistory(sandbox().paths()).load().empty());
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(sandbox().applications()))
            if (entry.is_regular_file()) after[entry.path().string()] = test::readFile(entry.path().string());
        EXPECT_EQ(after, before);
        EXPECT_EQ(plays().back(), "failure");
    }
}

TEST_F(SlimmerModelTest, RestorePutsTheOriginalBackOrSaysWhyNot) {
    const std::string bundle = addApp("Alpha");
    const std::string exe = bundle + "/Contents/MacOS/Alpha";
    const std::string original = test::readFile(exe);
    addApp("Zulu");
    scan();
    ASSERT_EQ(names(model().plans()), (std::vector<std::string>{"Alpha", "Zulu"}));
    // A copy of the plan as the scan made it, compared with the plan that comes back after the
    // restore.
    const SlimPlan planned = model().plans().front();
    // Only Alpha is checked, so Zulu stays planned the whole time.
    check({"Alpha"});
    slim();
    // Returns to the results as the celebration's Done would; the last assertion checks that
    // restoring keeps this phase.
    model().setPhase(Phase::results); // the celebration's Done
    ASSERT_EQ(model().history().size(), 1u);
    ASSERT_EQ(names(model().plans()), (std::vector<std::string>{"Zulu"}));
    const SlimRecord record = model().history().front();
    const std::int64_t lifetime = app->lifetimeBytes();
    ASSERT_GT(lifetime, 0);
    // Drains the sounds of the run, so each restore below sees only its own.
    plays();

    // The original gone from the Trash: the line, the failure sound, the history as it was.
    SlimRecord gone = record;
    // Points the backup at a path that does not exist. The record's id is unchanged: restoringID
    // must still equal record.id().
    gone.backup += "-missing";
    model().restore(gone);
    // Set as soon as restore returns, before the work finishes.
    EXPECT_EQ(model().restoringID(), record.id());
    EXPECT_TRUE(app->isBusy());
    // Cleared when the restore ends, whether it succeeded or failed.
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID(); }));
    ASSERT_TRUE(model().restoreError());
    EXPECT_TRUE(model().restoreError()->startsWith(QStringLiteral("Alpha: "))) << model().restoreError()->toStdString();
    EXPECT_EQ(model().history().size(), 1u);
    EXPECT_EQ(plays(), (std::vector<std::string>{"failure"}));
    EXPECT_EQ(names(model().plans()), (std::vector<std::string>{"Zulu"}));

    // The real record: the original's bytes are back, the record and its bytes are gone.
    model().restore(record);
    // A new restore clears the previous error before it starts.
    EXPECT_FALSE(model().restoreError()); // cleared as the restore starts
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID(); }));
    EXPECT_FALSE(model().restoreError());
    EXPECT_TRUE(model().history().empty());
    // The history file is rewritten as an empty array, not removed.
    EXPECT_EQ(test::readFile(sandbox().paths().supportDirectory() + "/slimmed-apps.json"), "[]");
    EXPECT_EQ(test::readFile(exe), original);
    // Restoring takes the record's savedBytes back out of the lifetime total, leaving 0 here.
    EXPECT_EQ(app->lifetimeBytes(), 0);
    EXPECT_EQ(plays(), (std::vector<std::string>{"undo"}));
    // Planned again at once and listed in its place by name, as a scan would list it.
    ASSERT_TRUE(test::waitUntil([&] { return model().plans().size() == 2u; }));
    EXPECT_EQ(names(model().plans()), (std::vector<std::string>{"Alpha", "Zulu"}));
    EXPECT_EQ(model().plans().front(), planned);
    EXPECT_EQ(model().candidates().size(), 2u);
    EXPECT_EQ(model().phase(), Phase::results);
}

TEST_F(SlimmerModelTest, RestoreThatPutTheAppBackCountsAsDoneWhenTheSlimmedCopyCannotGoToTheTrash) {
    const std::string bundle = addApp("Alpha");
    const std::string original = test::readFile(bundle + "/Contents/MacOS/Alpha");
    scan();
    model().selectAll();
    slim();
    ASSERT_EQ(model().history().size(), 1u);

    // The same home, with a Trash that takes nothing more.
    SystemPaths broken = sandbox().paths();
    // The Trash path names a regular file, so nothing can be moved into it.
    broken.trashOverride = sandbox().root() + "/NoTrash";
    test::writeFile(*broken.trashOverride, "a file");
    app.reset();
    // A new model with the broken paths loads the saved history and finds the one record.
    makeModel(broken);
    ASSERT_EQ(model().history().size(), 1u);
    model().restore(model().history().front());
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID(); }));
    // It says where the slimmed copy waits.
    ASSERT_TRUE(model().restoreError());
    EXPECT_TRUE(
        model().restoreError()->startsWith("Alpha is back. Its slimmed copy could not go to the Trash; it waits in "))
        << model().restoreError()->toStdString();
    EXPECT_TRUE(model().restoreError()->contains("Alpha (without Intel code)/Alpha.app"));
    // The record is gone, in memory and on disk, even though the slimmed copy stayed where it was.
    EXPECT_TRUE(model().history().empty());
    EXPECT_TRUE(SlimHistory(broken).load().empty());
    EXPECT_EQ(test::readFile(bundle + "/Contents/MacOS/Alpha"), original);

    // The next start, with a Trash that takes it, clears it.
    app.reset();
    // A model made again with the normal paths; loadAll returns a history that is present and
    // empty.
    makeModel(sandbox().paths());
    const auto all = SlimHistory(sandbox().paths()).loadAll();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_F(SlimmerModelTest, EachSlimmedAppCountsInTheLifetimeTotalAsItSettles) {
    addApp("Alpha");
    addApp("Beta");
    scan();
    model().selectAll();
    ASSERT_EQ(model().checkedPlans().size(), 2u);
    // The second copy waits while the test reads the total, as a run cut
    // short there would leave it.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    // Atomic because the engine's checkpoint raises the count while the test's waitUntil reads it.
    auto copies = std::make_shared<std::atomic<int>>(0);
    SlimmerModel::Environment seams = engineSeams();
    seams.freeSpace = [] { return std::optional<std::int64_t>(100LL << 30); };
    // Only the second "copied" step blocks; the first passes, so the first app settles fully.
    seams.engine->checkpoint = [copies, opened](const char* step) {
        if (std::string(step) == "copied" && ++*copies == 2) opened.wait();
    };
    model().setEnvironment(seams);
    bool released = false;
    // The exchange makes set_value happen only once, since a second call on the same promise would
    // throw. The guard opens the gate even if an ASSERT returns early, so the engine is never left
    // blocked.
    const auto release = [&] {
        if (!std::exchange(released, true)) gate->set_value();
    };
    const auto guard = qScopeGuard(release);
    model().clean();
    ASSERT_TRUE(test::waitUntil([&] { return *copies == 2; }));
    const auto onDisk = SlimHistory(sandbox().paths()).load();
    // Only the first app's record is on disk while the second is held.
    ASSERT_EQ(onDisk.size(), 1u);
    // The first app's saving is already in the lifetime total before the run ends.
    EXPECT_TRUE(test::waitUntil([&] { return app->lifetimeBytes() == onDisk[0].savedBytes; }, std::chrono::seconds(5)))
        << app->lifetimeBytes();

    release();
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
    std::int64_t saved = 0;
    for (const SlimRecord& record : model().history()) saved += record.savedBytes;
    EXPECT_EQ(model().history().size(), 2u);
    // The first app's saving was added when it settled and is not added again at the end.
    EXPECT_EQ(app->lifetimeBytes(), saved); // counted once
    EXPECT_EQ(model().celebration()->bytes, saved);
}

TEST_F(SlimmerModelTest, AnAppWhoseOriginalTheTrashRefusesIsSlimmedAndSaysWhereTheOriginalIs) {
    const std::string bundle = addApp("Alpha");
    const std::string original = test::readFile(bundle + "/Contents/MacOS/Alpha");
    SystemPaths refusing = sandbox().paths();
    // The Trash path is a regular file, so the original cannot be moved there.
    refusing.trashOverride = sandbox().root() + "/NoTrash";
    test::writeFile(*refusing.trashOverride, "a file");
    app.reset();
    makeModel(refusing);
    scan();
    model().selectAll();
    slim();
    ASSERT_TRUE(model().celebration());
    EXPECT_EQ(model().celebration()->headline.toStdString(), "Light as a feather!");
    ASSERT_EQ(model().history().size(), 1u);
    const SlimRecord record = model().history().front();
    ASSERT_EQ(model().celebration()->failures.size(), 1);
    EXPECT_EQ(model().celebration()->failures.front().toStdString(),
              "Alpha: The app was slimmed, but its original could not go to the Trash. It is here: " + record.backup);
    // The saving counts, even though the original never reached the Trash.
    EXPECT_EQ(app->lifetimeBytes(), record.savedBytes);
    // Success still plays, because the app was slimmed.
    EXPECT_EQ(plays().back(), "success");

    // It goes back from where it lies; the Trash takes the slimmed copy no
    // more than it took the original, and the line says where that waits.
    model().restore(record);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID(); }));
    ASSERT_TRUE(model().restoreError());
    EXPECT_TRUE(
        model().restoreError()->startsWith("Alpha is back. Its slimmed copy could not go to the Trash; it waits in "))
        << model().restoreError()->toStdString();
    EXPECT_EQ(test::readFile(bundle + "/Contents/MacOS/Alpha"), original);
    EXPECT_TRUE(model().history().empty());
}

// The original was taken out of the work folder once the administrator had
// put it there: the app counts as slimmed, the line says where its original
// was, and no Restore is offered for an original that is not there.
TEST_F(SlimmerModelTest, AnAppWhoseOriginalWasTakenAwayCountsAsSlimmedWithNothingToRestore) {
    const std::string admin = sandbox().applications("Admin");
    // Alpha goes into the protected folder, so it is slimmed through the password script.
    protect(admin);
    const std::string bundle = addApp("Alpha", admin);
    const std::string elsewhere = sandbox().root() + "/elsewhere";
    test::makeFolders(elsewhere);
    SlimmerModel::Environment seams = engineSeams();
    std::string carrier;
    // At "scriptDone" the checkpoint looks for a support folder whose name begins with "Work-" and
    // holds Alpha's original. It moves that original elsewhere and records where it was.
    seams.engine->checkpoint = [&](const char* step) {
        if (std::string(step) != "scriptDone") return;
        std::error_code error;
        // The error_code overload makes a missing support folder end the loop instead of throwing.
        for (const auto& work : fs::directory_iterator(sandbox().paths().supportDirectory(), error)) {
            const std::string held = work.path().string() + "/Alpha (original with Intel code)";
            if (!work.path().filename().string().starts_with("Work-") || !test::exists(held)) continue;
            carrier = held;
            fs::rename(held, elsewhere + "/Alpha (original with Intel code)");
            return;
        }
    };
    model().setEnvironment(seams);
    scan();
    model().selectAll();
    slim();
    // A non-empty carrier shows that the checkpoint found and moved the original.
    ASSERT_FALSE(carrier.empty());
    EXPECT_EQ(MachO::families(bundle + "/Contents/MacOS/Alpha"), std::set<CPUFamily>{CPUFamily::arm});
    ASSERT_TRUE(model().celebration());
    EXPECT_EQ(model().celebration()->headline.toStdString(), "Light as a feather!");
    ASSERT_EQ(model().celebration()->failures.size(), 1);
    EXPECT_EQ(model().celebration()->failures.front().toStdString(),
              "Alpha: The app was slimmed, but its original was moved away from " + carrier +
                  " before it could go to the Trash, so it cannot be put back from here.");
    EXPECT_GT(app->lifetimeBytes(), 0);
    // With no original there is no record to restore, and Alpha, already slimmed, is no longer a
    // candidate.
    EXPECT_TRUE(model().history().empty());
    EXPECT_TRUE(model().candidates().empty());
    EXPECT_TRUE(SlimHistory(sandbox().paths()).load().empty());
}

TEST_F(SlimmerModelTest, ADamagedHistoryIsSetAsideAndToldOnce) {
    addApp("Alpha");
    addApp("Beta");
    const SlimHistory history(sandbox().paths());
    test::makeFolders(sandbox().paths().supportDirectory());
    // Writes JSON that is cut off midway, which the next model must fail to read.
    test::writeFile(history.file(), "[{\"appName\": cut short");
    app.reset();
    makeModel(sandbox().paths());
    scan();
    check({"Alpha"});
    slim();
    ASSERT_TRUE(model().celebration());
    EXPECT_EQ(model().celebration()->headline.toStdString(), "Light as a feather!");
    // The only failure line reports that the history was set aside; Alpha itself was slimmed.
    EXPECT_EQ(model().celebration()->failures,
              QStringList{QStringLiteral(
                  "The slimming history could not be read, so it was kept aside as slimmed-apps.json.damaged.")});
    // The damaged file's bytes are kept unchanged under the .damaged name.
    EXPECT_EQ(test::readFile(history.file() + ".damaged"), "[{\"appName\": cut short");
    EXPECT_EQ(history.load(), model().history());

    model().setPhase(Phase::results);
    // A second run gives no failures: the setting aside is reported once only.
    check({"Beta"});
    slim();
    EXPECT_EQ(model().celebration()->headline.toStdString(), "Light as a feather!");
    EXPECT_TRUE(model().celebration()->failures.isEmpty());
    EXPECT_EQ(model().history().size(), 2u);
}

TEST_F(SlimmerModelTest, SavingKeepsWhatAnotherWindowRecordedMeanwhile) {
    addApp("Alpha");
    scan();
    model().selectAll();
    // Another window of the app slimmed an app of its own after this model loaded the history.
    const std::string backup = sandbox().root() + "/Trash/other/Beta (original with Intel code)/Beta.app";
    test::makeFolders(backup);
    // A record for Beta, written from outside this model, whose backup folder exists in the
    // sandbox's Trash.
    const SlimRecord other{"Beta",       sandbox().applications("Beta.app"),
                           backup,       deletingLastComponent(backup),
                           4096,         1.7e9,
                           std::nullopt, std::nullopt,
                           std::nullopt};
    // Added to the file after this model loaded the history, so the model's copy does not hold it.
    ASSERT_TRUE(
        SlimHistory(sandbox().paths()).update([&](std::vector<SlimRecord>& entries) { entries.push_back(other); }));
    slim();
    ASSERT_EQ(model().history().size(), 1u);
    const SlimRecord mine = model().history().front();
    // Saving merges with the file instead of overwriting it: the model's own record comes first,
    // then the other window's.
    EXPECT_EQ(SlimHistory(sandbox().paths()).load(), (std::vector<SlimRecord>{mine, other}));

    model().restore(mine);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID(); }));
    EXPECT_FALSE(model().restoreError());
    // Restoring removes only this model's record and keeps the other one.
    EXPECT_EQ(SlimHistory(sandbox().paths()).load(), std::vector<SlimRecord>{other});
}

} // namespace
} // namespace brightnook
