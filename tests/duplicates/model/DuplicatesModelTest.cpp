// The Duplicates model: the search's progress and its end, the list's
// filters and orders, the selection rules, the cleaning in virtual time, and
// undo and delete for good over real copies in a sandbox Trash.
#include "DuplicatesModelFixture.h"

#include "core/foundation/Patience.h"
#include "core/foundation/SystemPaths.h"

#include <QScopeGuard>

#include <QSignalSpy>

#include <filesystem>

namespace brightnook {
namespace {

namespace fs = std::filesystem;
using test::DuplicatesModelFixture;

// One mebibyte, 2^20 bytes; every size in these tests is a multiple of it or sits just above one,
// so floors such as 10 × MiB compare cleanly.
constexpr std::int64_t MiB = 1048576;

// A copy that need not exist: the list and the selection read only the records.
DuplicateFile copyAt(const std::string& path, std::int64_t size, std::optional<std::string> project = std::nullopt) {
    // The reclaimable figure equals the size, so a group's extra space is the sum over its copies
    // after the keeper: group b below, with three 20 MiB copies, is worth 40 MiB.
    DuplicateFile file;
    file.url = path;
    file.size = size;
    file.reclaimable = size;
    file.project = std::move(project);
    return file;
}

// The tests treat the first file in the vector as the group's keeper.
DuplicateGroup groupOf(const std::string& id, std::vector<DuplicateFile> files) {
    return DuplicateGroup{id, std::move(files)};
}

// Flattens groups to their ids in list order so a whole ordering can be checked with one
// EXPECT_EQ.
std::vector<std::string> ids(const std::vector<DuplicateGroup>& groups) {
    std::vector<std::string> result;
    for (const DuplicateGroup& group : groups) result.push_back(group.id);
    return result;
}

// symlink_status does not follow links, so a dangling symlink still counts as present.
bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// --- search ------------------------------------------------------------------------

TEST(DuplicatesProgress, FormulaTable) {
    // One row: a search stage, the bytes the volume reports in use, and the bar position the
    // formula must give.
    struct Case {
        DuplicateStage stage;
        std::int64_t used;
        double expected;
    };
    // The walk fills the first 0.35 of the bar in proportion to bytes read over bytes used, capped
    // at 0.35: 500 ÷ 1000 × 0.35 = 0.175. Comparing adds done ÷ total × 0.65: 50 ÷ 100 gives 0.35
    // + 0.325 = 0.675.
    const std::vector<Case> cases = {
        {DuplicateLooking{10, 0, "/h"}, 1000, 0},
        {DuplicateLooking{10, 500, "/h"}, 1000, 0.175},
        {DuplicateLooking{10, 5000, "/h"}, 1000, 0.35}, // the walk read more than the volume uses
        {DuplicateLooking{10, 7, ""}, 1, 0.35},         // the volume gave no figures
        {DuplicateComparing{0, 100, "/f"}, 1000, 0.35},
        {DuplicateComparing{50, 100, "/f"}, 1000, 0.675},
        {DuplicateComparing{100, 100, "/f"}, 1000, 1},
        {DuplicateComparing{1, 0, "/f"}, 1000, 1}, // 0.35 + 1 × 0.65, a total of 0 counting as 1
        {DuplicateComparing{3, 0, "/f"}, 1000, 1}, // capped
    };
    // EXPECT_DOUBLE_EQ allows a few units of rounding, so sums like 0.35 + 0.325 still match
    // 0.675.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(DuplicatesModel::progress(c.stage, c.used), c.expected);
}

TEST_F(DuplicatesModelFixture, ScanProgressNeverGoesBackAndTheResultsWaitForTheMinimumTime) {
    // The scripted search lets the test push stage reports and release results by hand, instead of
    // walking the disk.
    useScriptedSearch();
    volume = DiskUsage::VolumeSpace{0, 3500}; // a byte read is worth 0.35 ÷ 3500 = 0.0001
    DuplicatesModel& m = model();
    m.setMinimumSize(MiB);
    // With tracing on, every virtual-clock wait is written to the trace, so the single "wait 1.8"
    // below proves the search took no virtual time.
    clock->tracing = true;
    m.startScan();
    m.startScan(); // a second press while searching is ignored
    // Exactly one "scan" sound shows that the second startScan did not start another search.
    EXPECT_EQ(playLog.next(), (std::vector<std::string>{"scan"}));
    EXPECT_EQ(m.phase(), Phase::scanning);

    // A report to feed in, and the bar position and shown name expected once the model has taken
    // it.
    struct Step {
        DuplicateStage stage;
        double progress;
        QString name;
    };
    // Worked through at 0.0001 per byte: 3000 gives 0.3; 2000 gives only 0.2, so the bar holds at
    // 0.3 while the name still moves to Music; 3150 gives 0.315 and keeps "Music" because the
    // report has no folder; comparing 20 of 100 gives 0.35 + 0.13 = 0.48, and 10 of 100 would be
    // 0.415, so the bar stays at 0.48.
    const std::vector<Step> steps = {
        {DuplicateLooking{3, 3000, "/h/Movies"}, 0.3, "Movies"},
        {DuplicateLooking{4, 2000, "/h/Music"}, 0.3, "Music"}, // worth 0.2: stays
        {DuplicateLooking{5, 3150, ""}, 0.315, "Music"},       // the walk's last report names no folder
        {DuplicateComparing{20, 100, "/h/Movies/a.mov"}, 0.48, "a.mov"},
        {DuplicateComparing{10, 100, "/h/Movies/b.mov"}, 0.48, "b.mov"}, // a later report with less done
    };
    for (const Step& step : steps) {
        scripted->report(step.stage);
        // Reports reach the model asynchronously, so the name and then the progress are polled
        // rather than read right after report().
        ASSERT_TRUE(test::waitUntil([&] { return m.scanningName() == step.name; })) << step.name.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return std::abs(m.scanProgress() - step.progress) < 1e-9; }))
            << m.scanProgress() << " for " << step.name.toStdString();
    }

    // A folder the system held up during the search is counted for the banner.
    Patience::startOver();
    // Clears the held-up count again when the test ends, even on a failed assertion, so it cannot
    // leak into later tests.
    const auto clearHeldUp = qScopeGuard([] { Patience::startOver(); });
    Patience::heldUp("/h/Stalled");
    const std::string a = home("Movies/a.mov");
    // Two 2 MiB copies, above the 1 MiB floor set earlier, so the group is listed.
    scripted->release({groupOf("g", {copyAt(a, 2 * MiB), copyAt(home("b.mov"), 2 * MiB)})});
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::results; }));
    EXPECT_EQ(m.heldUpFolders(), 1);
    // No virtual time passed during the search: the whole minimum was waited for.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"wait 1.8"}));
    EXPECT_EQ(ids(m.groups()), (std::vector<std::string>{"g"}));

    // A report that arrives once the results show changes nothing.
    QSignalSpy scanning(&m, &DuplicatesModel::scanningChanged);
    // A report sent after the results are already showing.
    scripted->reportLate(DuplicateComparing{99, 100, "/h/late.mov"});
    // Draining the event queue first ensures the late report would already have been handled if
    // the model still listened.
    ASSERT_TRUE(test::flushEvents());
    EXPECT_EQ(scanning.count(), 0);
    EXPECT_EQ(m.scanningName(), QStringLiteral("b.mov"));
}

TEST_F(DuplicatesModelFixture, NewSearchClearsTheListAndSelectionAndKeepsTheView) {
    const std::string a = home("a.mov");
    // Runs a search that returns this one group, so the list has content to lose.
    scanFinding({groupOf("g", {copyAt(a, 20 * MiB), copyAt(home("b.mov"), 20 * MiB)})});
    DuplicatesModel& m = model();
    // Toggling the group row checks its suggested copy, giving a selection to be cleared.
    m.toggle(m.groups()[0]);
    m.setFilter(FileKind::video);
    m.setSort(DuplicateSort::name);
    m.setSearch(QStringLiteral("mov"));
    m.setMinimumSize(10 * MiB);
    ASSERT_FALSE(m.checked().empty());

    // No waiting: the list, selection, focus, progress and held-up count must already be reset
    // when startScan returns, while the filter, sort, search text and floor survive.
    m.startScan();
    EXPECT_TRUE(m.groups().empty());
    EXPECT_TRUE(m.checked().empty());
    EXPECT_FALSE(m.focusedID());
    EXPECT_EQ(m.scanProgress(), 0);
    EXPECT_EQ(m.heldUpFolders(), 0);
    EXPECT_EQ(m.filter(), FileKind::video);
    EXPECT_EQ(m.sort(), DuplicateSort::name);
    EXPECT_EQ(m.search(), QStringLiteral("mov"));
    EXPECT_EQ(m.minimumSize(), 10 * MiB);
}

TEST_F(DuplicatesModelFixture, StoppedSearchIsDroppedWhetherStoppedOrLeftForAnotherTool) {
    useScriptedSearch();
    DuplicatesModel& m = model();
    const std::vector<DuplicateGroup> late = {
        groupOf("late", {copyAt(home("a"), 20 * MiB), copyAt(home("b"), 20 * MiB)})};
    // Each case names a way to drop a running search: the stop button, or switching to another
    // tool's section.
    struct Case {
        const char* what;
        std::function<void()> stop;
    };
    const std::vector<Case> cases = {
        {"stop", [&] { m.stopScan(); }},
        {"another tool", [&] { app->setSection(Section::uninstall); }},
    };
    for (const Case& c : cases) {
        // Returns to the duplicates section each time, because the second case leaves it.
        app->setSection(Section::duplicates);
        // Counts finished runs before this one, so the waits below can tell when this run has
        // started and when it has returned.
        const int runs = scripted->returned();
        m.startScan();
        // The stop must land on a search that is really running.
        ASSERT_TRUE(test::waitUntil([&] { return scripted->runs() == runs + 1; })) << c.what;
        c.stop();
        // The model drops back to the welcome phase at once, before the search itself notices the
        // cancel.
        EXPECT_EQ(m.phase(), Phase::welcome) << c.what;
        ASSERT_TRUE(test::waitUntil([&] { return scripted->sawCancel(); })) << c.what;
        // What the stopped search still reports or finds leaves the model alone.
        scripted->report(DuplicateComparing{1, 2, "/h/late.mov"});
        scripted->release(late);
        ASSERT_TRUE(test::waitUntil([&] { return scripted->returned() == runs + 1; })) << c.what;
        ASSERT_TRUE(test::flushEvents());
        EXPECT_EQ(m.phase(), Phase::welcome) << c.what;
        EXPECT_TRUE(m.groups().empty()) << c.what;
        EXPECT_TRUE(m.scanningName().isEmpty()) << c.what;
    }
}

TEST_F(DuplicatesModelFixture, RealSearchOfTheHomeFolderListsItsCopies) {
    // Two identical 2 MiB files built from seed 7; seed 8 makes a second pair with other contents,
    // which must not be listed because it lies under Library.
    const auto paths = copies({"Movies/trip.mov", "Downloads/trip.mov"}, 2 * MiB, 7);
    copies({"Library/cache.bin", "Library/cache copy.bin"}, 2 * MiB, 8); // the Library is never searched
    scan();
    ASSERT_EQ(model().groups().size(), 1u);
    // The first path given, under Movies, is expected as the group's keeper.
    EXPECT_EQ(model().groups()[0].keeper().url, paths[0]);
    EXPECT_EQ(model().heldUpFolders(), 0);
    EXPECT_DOUBLE_EQ(model().scanProgress(), 1);
}

// --- filters, orders and the minimum size --------------------------------------------

TEST_F(DuplicatesModelFixture, FiltersAndOrdersTable) {
    // In the finder's order. Extra space: a 20, b 40, c 20, d 30, e 2.
    scanFinding({
        groupOf("a", {copyAt(home("Movies/clip 10.mov"), 20 * MiB), copyAt(home("x/clip 10.mov"), 20 * MiB)}),
        groupOf("b",
                {copyAt(home("Music/Song.mp3"), 20 * MiB), copyAt(home("Old/Song.mp3"), 20 * MiB),
                 copyAt(home("Older/Song.mp3"), 20 * MiB)}),
        groupOf("c", {copyAt(home("Movies/clip 2.mov"), 20 * MiB), copyAt(home("Trips/clip 2.mov"), 20 * MiB)}),
        groupOf("d", {copyAt(home("Pictures/beach.JPG"), 30 * MiB), copyAt(home("Backup/beach.mov"), 30 * MiB)}),
        groupOf("e", {copyAt(home("Documents/report.pdf"), 2 * MiB), copyAt(home("trips/report.pdf"), 2 * MiB)}),
    });
    // A row sets all four list controls at once and names the groups expected, in order.
    struct Case {
        std::optional<FileKind> filter;
        QString search;
        DuplicateSort sort;
        std::int64_t minimum;
        std::vector<std::string> expected;
    };
    // Space orders by extra space (b 40, d 30, a 20, c 20, e 2), with a before c by finder order;
    // size orders by one copy's size (d 30, then a, b, c at 20, then e); name goes by the keeper's
    // name with numbers read as numbers. A 25 MiB floor keeps only d, so the floor tests a copy's
    // size, since b's 40 MiB of extra space would pass otherwise. d is an image because its keeper
    // is a .JPG, though another copy is a .mov. The search text matches any copy's folders.
    const std::vector<Case> cases = {
        {{}, {}, DuplicateSort::space, MiB, {"b", "d", "a", "c", "e"}}, // equal space keeps the finder's order
        {{}, {}, DuplicateSort::size, MiB, {"d", "a", "b", "c", "e"}},
        {{}, {}, DuplicateSort::name, MiB, {"d", "c", "a", "e", "b"}}, // clip 2 before clip 10, case ignored
        {{}, {}, DuplicateSort::space, 10 * MiB, {"b", "d", "a", "c"}},
        {{}, {}, DuplicateSort::space, 25 * MiB, {"d"}},
        {FileKind::video, {}, DuplicateSort::space, MiB, {"a", "c"}}, // the keeper's kind alone counts
        {FileKind::image, {}, DuplicateSort::space, MiB, {"d"}},
        {{}, QStringLiteral("TRIPS"), DuplicateSort::space, MiB, {"c", "e"}}, // folder names match, case ignored
        {FileKind::document, QStringLiteral("trips"), DuplicateSort::name, MiB, {"e"}},
        {{}, QStringLiteral("nowhere"), DuplicateSort::space, MiB, {}},
    };
    DuplicatesModel& m = model();
    // Every row sets every control, so nothing is carried over from the row before.
    for (const Case& c : cases) {
        m.setFilter(c.filter);
        m.setSearch(c.search);
        m.setSort(c.sort);
        m.setMinimumSize(c.minimum);
        EXPECT_EQ(ids(m.visibleGroups()), c.expected) << rawValue(c.sort) << " " << c.search.toStdString();
    }
    // The kind and the search play no part in the total; the floor does.
    m.setFilter(FileKind::image);
    m.setSearch(QStringLiteral("nowhere"));
    m.setMinimumSize(MiB);
    EXPECT_EQ(m.totalPotential(), (20 + 40 + 20 + 30 + 2) * MiB);
    m.setMinimumSize(10 * MiB);
    EXPECT_EQ(m.totalPotential(), (20 + 40 + 20 + 30) * MiB);
}

TEST_F(DuplicatesModelFixture, SettersNotifyOnlyOnChangeAndTheFloorTrimsTheSelection) {
    scanFinding({
        groupOf("small", {copyAt(home("s1"), 2 * MiB), copyAt(home("s2"), 2 * MiB)}),
        groupOf("big", {copyAt(home("b1"), 200 * MiB), copyAt(home("b2"), 200 * MiB)}),
    });
    DuplicatesModel& m = model();
    // Suggested copies are the ones after the keeper: s2 and b2.
    m.selectSuggested();
    ASSERT_EQ(m.checked(), (std::set<std::string>{home("s2"), home("b2")}));

    QSignalSpy sort(&m, &DuplicatesModel::sortChanged);
    QSignalSpy search(&m, &DuplicatesModel::searchChanged);
    QSignalSpy filter(&m, &DuplicatesModel::filterChanged);
    QSignalSpy minimum(&m, &DuplicatesModel::minimumSizeChanged);
    QSignalSpy checked(&m, &DuplicatesModel::checkedChanged);
    // Each setter gets the value it already holds, so none of the four change signals may fire.
    m.setSort(DuplicateSort::space);
    m.setSearch({});
    m.setFilter(std::nullopt);
    m.setMinimumSize(MiB); // the value it holds: no news of the size, but the rule runs
    EXPECT_EQ(sort.count() + search.count() + filter.count() + minimum.count(), 0);
    // The floor's trimming rule ran anyway and signalled the selection once.
    EXPECT_EQ(checked.count(), 1);

    // A 100 MiB floor hides the 2 MiB group, and its checked copy s2 is unchecked; the 200 MiB
    // group keeps b2.
    m.setMinimumSize(100 * MiB);
    EXPECT_EQ(minimum.count(), 1);
    EXPECT_EQ(m.checked(), (std::set<std::string>{home("b2")}));
    m.setMinimumSize(MiB); // lowering the floor checks nothing again
    EXPECT_EQ(m.checked(), (std::set<std::string>{home("b2")}));
    m.setSort(DuplicateSort::name);
    EXPECT_EQ(sort.count(), 1);
}

// --- selection -----------------------------------------------------------------------------

TEST_F(DuplicatesModelFixture, SelectionRulesTable) {
    // Passed to copyAt to mark a copy as inside a project, which keeps it out of the suggested
    // copies.
    const std::string project = "Logic Pro";
    // "three": three plain copies; "inside": every copy after the first in a project;
    // "mixed": one suggested copy and one in a project; "hidden": another kind.
    scanFinding({
        groupOf("three",
                {copyAt(home("t1.mov"), 20 * MiB), copyAt(home("t2.mov"), 20 * MiB), copyAt(home("t3.mov"), 20 * MiB)}),
        groupOf("inside",
                {copyAt(home("i1.wav"), 20 * MiB), copyAt(home("Song.logicx/i2.wav"), 20 * MiB, project),
                 copyAt(home("Song.logicx/i3.wav"), 20 * MiB, project)}),
        groupOf("mixed",
                {copyAt(home("m1.wav"), 20 * MiB), copyAt(home("Take.logicx/m2.wav"), 20 * MiB, project),
                 copyAt(home("m3.wav"), 20 * MiB)}),
        groupOf("hidden", {copyAt(home("h1.pdf"), 20 * MiB), copyAt(home("h2.pdf"), 20 * MiB)}),
    });
    DuplicatesModel& m = model();
    // g looks a group up by id; the lambda returns it by value. f finds a file record by its path
    // below home.
    auto g = [&](const std::string& id) { return *m.group(id); };
    auto f = [&](const std::string& name) { return fileAt(home(name)); };
    // One action on the shared model, with the whole checked set, the sounds it plays and the
    // focused group expected after it.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::set<std::string> checked; // names below home
        std::vector<std::string> sounds;
        std::optional<std::string> focus;
    };
    // The steps run in order against one model, each starting from the checks the step before
    // left. The second step shows that toggling a copy moves the focus to its group even when the
    // check is refused, and plays no sound.
    const std::vector<Step> steps = {
        {"check two of three by hand",
         [&] {
             m.toggle(f("t2.mov"), g("three"));
             m.toggle(f("t3.mov"), g("three"));
         },
         {"t2.mov", "t3.mov"},
         {"select", "select"},
         "three"},
        {"the last unchecked copy cannot be checked",
         [&] {
             m.setFocusedID("hidden");
             m.toggle(f("t1.mov"), g("three"));
         },
         {"t2.mov", "t3.mov"},
         {},
         "three"},
        {"a checked copy unchecks", [&] { m.toggle(f("t2.mov"), g("three")); }, {"t3.mov"}, {"deselect"}, "three"},
        {"a row with a check unchecks all", [&] { m.toggle(g("three")); }, {}, {"deselect"}, "three"},
        {"a row checks its suggested copies", [&] { m.toggle(g("three")); }, {"t2.mov", "t3.mov"}, {"select"}, "three"},
        {"with none suggested, a row checks all after the first",
         [&] { m.toggle(g("inside")); },
         {"t2.mov", "t3.mov", "Song.logicx/i2.wav", "Song.logicx/i3.wav"},
         {"select"},
         "inside"},
        {"keep only the keeper, a project copy too",
         [&] { m.keepOnly(f("m1.wav"), g("mixed")); },
         {"t2.mov", "t3.mov", "Song.logicx/i2.wav", "Song.logicx/i3.wav", "Take.logicx/m2.wav", "m3.wav"},
         {"select"},
         "mixed"},
        {"keep only another copy checks the keeper",
         [&] { m.keepOnly(f("Song.logicx/i3.wav"), g("inside")); },
         {"t2.mov", "t3.mov", "i1.wav", "Song.logicx/i2.wav", "Take.logicx/m2.wav", "m3.wav"},
         {"select"},
         "inside"},
        {"suggested copies of what is in sight only",
         [&] {
             // Each of these groups has checks, so each toggle unchecks all of it: three
             // "deselect" sounds.
             for (const std::string id : {"three", "inside", "mixed"}) m.toggle(g(id));
             m.setFocusedID(std::nullopt);
             // A dot keeps the text out of the random names of the test's folders.
             m.setSearch(QStringLiteral("M3.wav"));
             m.selectSuggested();
             m.setSearch({});
         },
         {"m3.wav"},
         {"deselect", "deselect", "deselect", "select"},
         "mixed"},
        {"nothing suggested in sight: nothing happens",
         [&] {
             // Only inside is in sight, and all its copies after the keeper are in projects, so
             // nothing is suggested: no sound, and the focus stays cleared.
             m.setSearch(QStringLiteral("Song.logicx"));
             m.setFocusedID(std::nullopt);
             m.selectSuggested();
             m.setSearch({});
         },
         {"m3.wav"},
         {},
         std::nullopt},
        {"the keeper checked by hand stays checked beside the suggested",
         [&] {
             m.setFilter(FileKind::document);
             // Checking the keeper by hand is allowed while h2 is unchecked; selectSuggested then
             // adds h2, leaving both copies of the group checked.
             m.toggle(f("h1.pdf"), g("hidden"));
             m.selectSuggested();
             m.setFilter(std::nullopt);
         },
         {"m3.wav", "h1.pdf", "h2.pdf"},
         {"select", "select"},
         "hidden"},
    };
    for (const Step& step : steps) {
        // Drains sounds left from the step before, so only this step's sounds are compared.
        playLog.next();
        step.act();
        std::set<std::string> expected;
        for (const std::string& name : step.checked) expected.insert(home(name));
        EXPECT_EQ(m.checked(), expected) << step.what;
        EXPECT_EQ(playLog.next(), step.sounds) << step.what;
        EXPECT_EQ(m.focusedID(), step.focus) << step.what;
    }
    // Copies of groups the filter hides are chosen all the same.
    m.setFilter(FileKind::video);
    const std::vector<DuplicateRemover::Choice> choices = m.choices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].group.id, "mixed");
    EXPECT_EQ(choices[1].group.id, "hidden");
    EXPECT_EQ(choices[1].files.size(), 2u);
    EXPECT_EQ(m.checkedFiles().size(), 3u);
    // m2, the only project copy, is unchecked at this point; keepOnly on m1 checks it, which flips
    // the flag.
    EXPECT_FALSE(m.checkedInProjects());
    m.keepOnly(f("m1.wav"), g("mixed"));
    EXPECT_TRUE(m.checkedInProjects());
}

// --- cleaning, undo and delete for good ------------------------------------------------

std::vector<std::string> waitsAndPlays(const std::vector<std::string>& waits, const std::vector<std::string>& plays) {
    // Joins the two lists, so one comparison reports both waits and sounds on a failure.
    std::vector<std::string> all = waits;
    all.insert(all.end(), plays.begin(), plays.end());
    return all;
}

TEST_F(DuplicatesModelFixture, CleaningScheduleTable) {
    struct Case {
        const char* what;
        // Copies after the keeper; the group row toggle checks all of them.
        int extra;                                                    // copies besides the keeper, all checked
        std::function<void(const std::vector<DuplicateFile>&)> spoil; // between the search and the cleaning
        std::vector<std::string> waits;
        std::vector<std::string> plays;
        // How many checked copies the cleaning is expected to fail on.
        int failures;
    };
    // Flips the byte at offset 10 of the i-th checked copy, so its contents no longer match what
    // the search read.
    const auto changeAt = [](std::size_t i) {
        return [i](const std::vector<DuplicateFile>& files) { test::flipByte(files[i].url, 10); };
    };
    // Rows: 1 before the first move, one pause between moves (0.6 for three, 0.4 for eight), then
    // 1.7 before the end. A copy that fails drops its pause and its gulp, and the remaining gulps
    // keep their own indices (0, 2). When nothing moves, one 0.75 wait leads to the failure sound.
    const std::vector<Case> cases = {
        {"three moved: pauses of 0.6",
         3,
         {},
         {"wait 1", "wait 0.6", "wait 0.6", "wait 1.7"},
         {"whoosh", "gulp 0", "gulp 1", "gulp 2", "success"},
         0},
        {"eight moved: pauses of 0.4",
         8,
         {},
         {"wait 1", "wait 0.4", "wait 0.4", "wait 0.4", "wait 0.4", "wait 0.4", "wait 0.4", "wait 0.4", "wait 1.7"},
         {"whoosh", "gulp 0", "gulp 1", "gulp 2", "gulp 3", "gulp 4", "gulp 5", "gulp 6", "gulp 7", "success"},
         0},
        {"the second changed after the search: its note is left out",
         3,
         changeAt(1),
         {"wait 1", "wait 0.6", "wait 1.7"},
         {"whoosh", "gulp 0", "gulp 2", "success"},
         1},
        {"every copy removed before the cleaning",
         2,
         [](const std::vector<DuplicateFile>& files) {
             for (const DuplicateFile& file : files) fs::remove(file.url);
         },
         {"wait 1", "wait 0.75"},
         {"whoosh", "failure"},
         2},
    };
    DuplicatesModel& m = model();
    // Each case bumps the seed, so its copies have their own contents and form their own group.
    // Earlier cases' groups keep only the keeper after cleaning, so every scan finds exactly one
    // group.
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        std::vector<std::string> relatives;
        for (int i = 0; i <= c.extra; ++i)
            relatives.push_back("case" + std::to_string(seed) + "/f" + std::to_string(i));
        copies(relatives, MiB + 4096, ++seed);
        scan();
        ASSERT_EQ(m.groups().size(), 1u) << c.what;
        // Checks every copy after the keeper.
        m.toggle(m.groups()[0]);
        const std::vector<DuplicateFile> checked = m.checkedFiles();
        ASSERT_EQ(checked.size(), static_cast<std::size_t>(c.extra)) << c.what;
        if (c.spoil) c.spoil(checked);
        // The lifetime total before cleaning, so its rise can be matched to the report's freed
        // bytes.
        const std::int64_t lifetime = app->lifetimeBytes();
        // Drains old sounds and the trace so only this cleaning's waits and sounds are compared.
        playLog.next();
        trace.clear();
        clock->tracing = true;
        m.clean();
        EXPECT_EQ(m.phase(), Phase::cleaning) << c.what;
        // The show must exist as soon as clean() returns, with one item per checked copy.
        ASSERT_TRUE(m.show()) << c.what;
        EXPECT_EQ(m.show()->title, QStringLiteral("Making room…"));
        EXPECT_EQ(m.show()->items.size(), checked.size()) << c.what;
        ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::done; })) << c.what;
        clock->tracing = false;
        EXPECT_EQ(waitsAndPlays(trace.lines(), playLog.next()), waitsAndPlays(c.waits, c.plays)) << c.what;

        // E.g. three extra copies with one spoiled: 2 moved, progress 2 ÷ 3, and the show ends in
        // a finale.
        const std::int64_t moved = c.extra - c.failures;
        ASSERT_TRUE(m.celebration() && m.lastReport()) << c.what;
        EXPECT_EQ(m.celebration()->failures.size(), c.failures) << c.what;
        EXPECT_EQ(m.show()->isFinale, moved > 0) << c.what;
        EXPECT_DOUBLE_EQ(m.show()->progress, static_cast<double>(moved) / c.extra) << c.what;
        EXPECT_EQ(app->lifetimeBytes() - lifetime, m.lastReport()->freedBytes()) << c.what;
        if (moved > 0) {
            EXPECT_EQ(m.celebration()->headline, QStringLiteral("Room to breathe!")) << c.what;
            EXPECT_EQ(m.celebration()->detail, QStringLiteral("%1 files in the Trash.").arg(moved)) << c.what;
        } else {
            EXPECT_EQ(m.celebration()->headline, QStringLiteral("Nothing was removed")) << c.what;
            EXPECT_TRUE(m.celebration()->detail.isEmpty()) << c.what;
        }
        // Dismissing the celebration returns to the results list.
        m.dismissCelebration();
        EXPECT_EQ(m.phase(), Phase::results) << c.what;
    }
}

TEST_F(DuplicatesModelFixture, ShowListsTheFirst36CopiesAndEveryMoveCounts) {
    std::vector<std::string> relatives;
    // 51 identical files: one keeper and 50 copies to clean.
    for (int i = 0; i <= 50; ++i) relatives.push_back("many/copy" + std::to_string(i) + ".bin");
    copies(relatives, MiB, 3);
    scan();
    DuplicatesModel& m = model();
    m.toggle(m.groups()[0]);
    const std::vector<DuplicateFile> checked = m.checkedFiles();
    ASSERT_EQ(checked.size(), 50u);
    playLog.next();
    clean();
    // The show lists only the first 36 checked copies, in checked order, yet its progress reaches
    // 1.
    ASSERT_EQ(m.show()->items.size(), 36u);
    for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(m.show()->items[i].id, checked[i].url);
    EXPECT_NEAR(m.show()->progress, 1, 1e-9);
    EXPECT_EQ(m.show()->consumed, 36);
    const std::vector<std::string> plays = playLog.next();
    // plays[0] is the whoosh, and plays[i] is the gulp for item i − 1. The gulp number stops
    // rising at 12, so items 12 to 35 all play "gulp 12".
    ASSERT_EQ(plays.size(), 38u); // whoosh, 36 gulps, success
    EXPECT_EQ(plays[12], "gulp 11");
    EXPECT_EQ(plays[13], "gulp 12");
    EXPECT_EQ(plays[36], "gulp 12");
    // All 50 moves are recorded though only 36 were shown, and the group, left with its keeper
    // alone, leaves the list.
    EXPECT_EQ(m.lastReport()->records.size(), 50u);
    EXPECT_TRUE(m.groups().empty());
}

TEST_F(DuplicatesModelFixture, ListStaysTrueAfterCleaning) {
    // Each set gets its own size and seed, so the four sets form four separate groups.
    const auto two = copies({"x/two-a", "x/two-b", "x/two-c"}, MiB + 10, 1);    // loses two: goes
    const auto keeper = copies({"y/kee-a", "y/kee-b", "y/kee-c"}, MiB + 20, 2); // loses its keeper: stays with two
    const auto gone = copies({"z/gon-a", "z/gon-b", "z/gon-c"}, MiB + 30, 3);   // one removed meanwhile: fails
    const auto edited = copies({"w/edi-a", "w/edi-b"}, MiB + 40, 4);            // one edited meanwhile: fails
    scan();
    DuplicatesModel& m = model();
    ASSERT_EQ(m.groups().size(), 4u);
    // Copies taken before cleaning, for comparing with what the list shows afterwards.
    const DuplicateGroup twoGroup = groupHolding(two[0]);
    const DuplicateGroup keeperGroup = groupHolding(keeper[0]);
    const DuplicateGroup goneGroup = groupHolding(gone[0]);
    const DuplicateGroup editedGroup = groupHolding(edited[0]);
    // Keeping the third copy checks the first two.
    m.keepOnly(twoGroup.files[2], twoGroup);
    // The keeper can be checked by hand because the other two copies stay unchecked.
    m.toggle(keeperGroup.keeper(), keeperGroup);
    m.toggle(goneGroup.files[1], goneGroup);
    m.toggle(editedGroup.files[1], editedGroup);
    m.setFocusedID(twoGroup.id);
    // Removed and edited after the search and before the cleaning, so both moves fail.
    fs::remove(goneGroup.files[1].url);
    test::flipByte(editedGroup.files[1].url, 0);
    clean();

    // The two group is down to one copy and leaves the list; its focus goes with it.
    EXPECT_FALSE(m.group(twoGroup.id));
    EXPECT_FALSE(m.focusedID());
    ASSERT_TRUE(m.group(keeperGroup.id));
    EXPECT_EQ(m.group(keeperGroup.id)->files, (std::vector<DuplicateFile>{keeperGroup.files[1], keeperGroup.files[2]}));
    // The copy that is gone leaves the list; the edited one stays, still checked.
    ASSERT_TRUE(m.group(goneGroup.id));
    EXPECT_EQ(m.group(goneGroup.id)->files.size(), 2u);
    EXPECT_EQ(*m.group(editedGroup.id), editedGroup);
    EXPECT_EQ(m.checked(), (std::set<std::string>{editedGroup.files[1].url}));
    ASSERT_EQ(m.celebration()->failures.size(), 2);
    // The failure line is the file's last path component, a colon and space, then the remover's
    // changed-after-search text.
    EXPECT_TRUE(m.celebration()->failures.contains(QString::fromStdString(lastComponent(editedGroup.files[1].url)) +
                                                   QStringLiteral(": ") + DuplicateRemover::changedAfterSearch));
    // Every group keeps a copy: the kept ones were never touched.
    for (const auto& paths : {two, keeper, gone, edited}) {
        int left = 0;
        for (const std::string& path : paths) left += exists(path);
        EXPECT_GE(left, 1);
    }
}

// Two groups of two copies, both extra copies checked and cleaned.
class DuplicatesUndoTest : public DuplicatesModelFixture {
protected:
    // Two groups of two copies from different seeds; selectSuggested checks the b/ copy of each,
    // and the cleaning moves both to the sandbox Trash.
    void SetUp() override {
        first = copies({"a/first", "b/first"}, MiB + 100, 11);
        second = copies({"a/second", "b/second"}, 2 * MiB, 12);
        scan();
        before = model().groups();
        model().selectSuggested();
        moved = model().checkedFiles();
        ASSERT_EQ(moved.size(), 2u);
        clean();
        ASSERT_EQ(model().lastReport()->records.size(), 2u);
        freed = model().lastReport()->freedBytes();
        // The lifetime total starts at zero, so after one cleaning it equals the bytes just freed.
        ASSERT_EQ(app->lifetimeBytes(), freed);
        ASSERT_TRUE(model().groups().empty());
    }

    // The size recorded for a moved copy, matched by its original path; 0 when no record has that
    // path.
    std::int64_t bytesOf(const DuplicateFile& file) const {
        for (const RemovalRecord& record : model().lastReport()->records)
            if (record.original == file.url) return record.size;
        return 0;
    }

    // isRestoring must already be true when undo() returns; then the helper waits for the restore
    // to end.
    void undo() {
        model().undo();
        ASSERT_TRUE(model().isRestoring());
        ASSERT_TRUE(test::waitUntil([&] { return !model().isRestoring(); }));
    }

    std::vector<std::string> first, second;
    std::vector<DuplicateGroup> before;
    std::vector<DuplicateFile> moved;
    std::int64_t freed = 0;
};

TEST_F(DuplicatesUndoTest, CompleteUndoBringsTheListBackUnchecked) {
    DuplicatesModel& m = model();
    playLog.next();
    m.undo();
    // Only one "undo" sound and a total back to 0 show the second call did nothing.
    m.undo(); // refused while the first runs: the bytes leave the total once
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::results; }));
    EXPECT_EQ(playLog.next(), (std::vector<std::string>{"undo"}));
    EXPECT_EQ(app->lifetimeBytes(), 0);
    // Both groups return with their files as the search found them, and nothing is checked.
    EXPECT_EQ(m.groups(), before);
    EXPECT_TRUE(m.checked().empty());
    EXPECT_FALSE(m.lastReport() || m.celebration() || m.show());
    for (const DuplicateFile& file : moved) EXPECT_TRUE(exists(file.url));
}

TEST_F(DuplicatesUndoTest, AnUndoTellsHowFarItHasComeWhileItRuns) {
    DuplicatesModel& m = model();
    std::vector<std::pair<double, bool>> heard; // the progress, and whether the undo still ran
    // The lambda is tied to m as context, so it is disconnected once the model goes away.
    QObject::connect(&m, &ReversibleToolModel::restoreProgressChanged, &m,
                     [&] { heard.emplace_back(m.restoreProgress(), m.isRestoring()); });
    undo();
    // Two copies give notices at 0.5 and 1.0, each while still restoring, so the flag clears only
    // after the last notice.
    EXPECT_EQ(heard, (std::vector<std::pair<double, bool>>{{0.5, true}, {1.0, true}}));
}

TEST_F(DuplicatesUndoTest, CopiesPutBackCanBeCleanedAgain) {
    DuplicatesModel& m = model();
    undo();
    ASSERT_EQ(m.phase(), Phase::results);
    // The trip through the Trash moved the copies' change times; they are
    // still the files the search read.
    m.selectSuggested();
    ASSERT_EQ(m.checkedFiles(), moved);
    clean();
    EXPECT_TRUE(m.celebration()->failures.isEmpty())
        << m.celebration()->failures.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(m.lastReport()->records.size(), moved.size());
    for (const DuplicateFile& file : moved) EXPECT_FALSE(exists(file.url));
    EXPECT_TRUE(m.groups().empty());
}

TEST_F(DuplicatesUndoTest, PartialUndoKeepsOnlyWhatFailedForAnotherTry) {
    DuplicatesModel& m = model();
    const DuplicateFile& blocked = moved[0];
    const std::int64_t blockedBytes = bytesOf(blocked);
    ASSERT_GT(blockedBytes, 0);
    // Something new took the copy's place: putting it back must fail, never replace.
    test::writeFile(blocked.url, "newcomer");
    undo();
    // Half the undo failed, so the phase stays done; the blocked copy's bytes remain in the total,
    // its record stays, and undo is still offered.
    EXPECT_EQ(m.phase(), Phase::done);
    EXPECT_EQ(app->lifetimeBytes(), blockedBytes);
    ASSERT_EQ(m.lastReport()->records.size(), 1u);
    EXPECT_EQ(m.lastReport()->records[0].original, blocked.url);
    ASSERT_EQ(m.celebration()->failures.size(), 1);
    // Told in words, not as the bare "File exists" of the system call.
    EXPECT_EQ(m.celebration()->failures[0],
              QString::fromStdString(blocked.name()) +
                  ": Another item now has its name where it was, so it stays in the Trash.");
    EXPECT_EQ(m.celebration()->bytes, blockedBytes);
    EXPECT_EQ(m.celebration()->detail, QStringLiteral("1 file in the Trash."));
    EXPECT_TRUE(m.canUndo());
    // The copy that came back is listed again; the blocked one is not.
    ASSERT_EQ(m.groups().size(), 1u);
    // Only the copy that came back rebuilds a group; its pair is complete again.
    EXPECT_EQ(m.groups()[0], groupHolding(moved[1].url));
    EXPECT_EQ(m.groups()[0].files.size(), 2u);

    // With the newcomer gone, a second undo brings back the last copy and the full list.
    fs::remove(blocked.url);
    undo();
    EXPECT_EQ(m.phase(), Phase::results);
    EXPECT_EQ(app->lifetimeBytes(), 0);
    EXPECT_EQ(m.groups(), before);
}

TEST_F(DuplicatesUndoTest, DeleteForGoodEndsUndo) {
    DuplicatesModel& m = model();
    playLog.next();
    // isPurging and canUndo change as soon as purge() returns.
    m.purge();
    EXPECT_TRUE(m.isPurging());
    EXPECT_FALSE(m.canUndo());
    m.undo(); // refused while deleting
    EXPECT_FALSE(m.isRestoring());
    ASSERT_TRUE(test::waitUntil([&] { return m.isPurged(); }));
    EXPECT_FALSE(m.isPurging());
    EXPECT_EQ(playLog.next(), (std::vector<std::string>{"crumple"}));
    EXPECT_EQ(m.celebration()->detail, QStringLiteral("2 files deleted for good."));
    EXPECT_TRUE(m.lastReport());
    EXPECT_EQ(m.phase(), Phase::done);
    // Deleting for good leaves the lifetime total where the cleaning put it.
    EXPECT_EQ(app->lifetimeBytes(), freed);
    m.undo(); // refused after a delete for good
    EXPECT_FALSE(m.isRestoring());
    for (const DuplicateFile& file : moved) EXPECT_FALSE(exists(file.url));
    // The sandbox Trash is emptied of the moved copies.
    EXPECT_TRUE(fs::is_empty(paths.trashOverride.value()));
    m.dismissCelebration();
    EXPECT_EQ(m.phase(), Phase::results);
    // Dismissing after the delete returns to the results and drops the report.
    EXPECT_FALSE(m.lastReport());
}

TEST_F(DuplicatesModelFixture, CleanIsRefusedWhileCleaning) {
    // Three identical files: the row toggle checks two, which the cleaning moves.
    copies({"a/one", "b/one", "c/one"}, MiB + 1, 21);
    scan();
    DuplicatesModel& m = model();
    m.toggle(m.groups()[0]);
    playLog.next();
    m.clean();
    m.clean();
    // One "whoosh" proves the second clean() was refused.
    EXPECT_EQ(playLog.next(), (std::vector<std::string>{"whoosh"}));
    ASSERT_TRUE(test::waitUntil([&] { return m.phase() == Phase::done; }));
    // Two records, not four, confirm that the second call moved nothing.
    EXPECT_EQ(m.lastReport()->records.size(), 2u);
    EXPECT_TRUE(m.celebration()->failures.isEmpty());
    EXPECT_EQ(app->lifetimeBytes(), m.lastReport()->freedBytes());
}

} // namespace
} // namespace brightnook
