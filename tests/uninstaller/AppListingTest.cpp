/*
 * Table tests for the listing rules and the removal show's schedule. Each listing case turns a
 * compact Made description into an AppReport through make, then checks AppListing::passes, sort or
 * visible against expected names. The PlayOut table builds path ids, marks some as removed and
 * checks each step's position, rate and pause, and the schedule's finale and end pause.
 */
#include "app/toolkit/model/PlayOut.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/uninstaller/AppListing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace brightnook {
namespace {

// Seconds in a day; the dormant cases sit 179 and 181 days before now, so the dormancy cut lies
// between those two ages.
constexpr std::int64_t day = 86'400;
// A fixed clock passed to every passes, sort and visible call, so results never depend on the real
// time.
constexpr std::int64_t now = 1'700'000'000;

// Fields left out describe an app of zero size with no leftovers, unknown activity, an arm-only
// architecture set and a shared bundle identifier.
struct Made {
    std::string name;
    std::int64_t appSize = 0;
    std::int64_t leftovers = 0;                          // bytes, in one leftover
    std::optional<std::int64_t> activity = std::nullopt; // seconds since 1970
    std::set<CPUFamily> families{CPUFamily::arm};
    std::string bundleID = "com.example.app";
};

AppReport make(const Made& made) {
    AppReport report;
    report.app.url = "/Applications/" + made.name + ".app";
    report.app.name = made.name;
    report.app.bundleID = made.bundleID;
    report.app.architectures = made.families;
    report.app.lastUsed = made.activity;
    report.appSize = made.appSize;
    // A leftover is added only for a positive size, so zero gives a report with no leftovers at
    // all.
    if (made.leftovers > 0) {
        Leftover item("/Library/Caches/" + made.name, LeftoverCategory::caches, MatchConfidence::exact);
        item.size = made.leftovers;
        report.leftovers.push_back(item);
    }
    return report;
}

std::vector<std::string> names(const std::vector<AppReport>& reports) {
    std::vector<std::string> result;
    for (const AppReport& r : reports) result.push_back(r.app.name);
    return result;
}

TEST(AppListing, FilterTable) {
    struct Case {
        Made app;
        AppFilter filter;
        bool passes;
    };
    // The limits are read from AppListing itself, so the boundary rows stay at exactly the limit
    // and one byte below it whatever the limits are.
    const std::int64_t gib = AppListing::largeFrom, mib = AppListing::leftoversFrom;
    // Example: "Large with leftovers" has an app of largeFrom − 10 bytes plus 10 leftover bytes, a
    // total of exactly largeFrom, so it passes.
    const Case cases[] = {
        {{"Exactly large", gib, 0}, AppFilter::large, true},
        {{"Just below large", gib - 1, 0}, AppFilter::large, false},
        {{"Large with leftovers", gib - 10, 10}, AppFilter::large, true}, // the total counts
        {{"Exactly a MiB left", 0, mib}, AppFilter::withLeftovers, true},
        {{"A byte short", 0, mib - 1}, AppFilter::withLeftovers, false},
        {{"Unknown activity", 0, 0, std::nullopt}, AppFilter::dormant, false},
        {{"Old", 0, 0, now - 181 * day}, AppFilter::dormant, true},
        {{"Recent", 0, 0, now - 179 * day}, AppFilter::dormant, false},
        {{"Future only", 0, 0, now + 10 * day}, AppFilter::dormant, false}, // later dates are left out
        {{"Intel", 0, 0, {}, {CPUFamily::intel}}, AppFilter::intelOnly, true},
        {{"Universal", 0, 0, {}, {CPUFamily::intel, CPUFamily::arm}}, AppFilter::intelOnly, false},
        {{"Unknown families", 0, 0, {}, {}}, AppFilter::intelOnly, false},
        {{"Anything", 0, 0, {}, {}}, AppFilter::all, true},
    };
    for (const Case& c : cases) EXPECT_EQ(AppListing::passes(make(c.app), c.filter, now), c.passes) << c.app.name;
}

TEST(AppListing, SortsAreStable) {
    // Three apps share size 5 and two share the date now − 9 days, so each sort's handling of ties
    // shows in where those apps land.
    const std::vector<AppReport> reports{
        make({"app 10", 5, 0, now - 3 * day}), make({"App 2", 5, 0, std::nullopt}), make({"Beta", 9, 0, now - 9 * day}),
        make({"alpha", 1, 0, std::nullopt}),   make({"Zed", 5, 0, now - 9 * day}),
    };
    struct Case {
        AppSort order;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Equal sizes keep their scan order.
        {AppSort::size, {"Beta", "app 10", "App 2", "Zed", "alpha"}},
        // The file manager's order: case ignored, digits by value.
        {AppSort::name, {"alpha", "App 2", "app 10", "Beta", "Zed"}},
        // Oldest first, equal dates in scan order, unknown last in scan order.
        {AppSort::lastActivity, {"Beta", "Zed", "app 10", "App 2", "alpha"}},
    };
    for (const Case& c : cases) {
        std::vector<AppReport> sorted = reports;
        AppListing::sort(sorted, c.order, now);
        EXPECT_EQ(names(sorted), c.expected) << AppListing::rawValue(c.order);
    }
}

TEST(AppListing, SearchIsUsedAsTyped) {
    // Notes matches "PHOTO" only through its identifier org.photo.notes, which shows the search
    // covers identifiers as well as names.
    const std::vector<AppReport> reports{make({"Photo Lab", 1}), make({"Notes", 2, 0, {}, {}, "org.photo.notes"}),
                                         make({"Writer", 3})};
    struct Case {
        QString search;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {QString(), {"Writer", "Notes", "Photo Lab"}},
        {QStringLiteral("PHOTO"), {"Notes", "Photo Lab"}}, // name or identifier, any case
        {QStringLiteral(" "), {"Photo Lab"}},              // a lone space only finds names with one
        {QStringLiteral("nothing"), {}},
    };
    // AppSort::size puts the largest first, so the empty search lists Writer (3), Notes (2), Photo
    // Lab (1).
    for (const Case& c : cases)
        EXPECT_EQ(names(AppListing::visible(reports, AppFilter::all, c.search, AppSort::size, now)), c.expected)
            << c.search.toStdString();
}

TEST(PlayOut, ScheduleTable) {
    struct Case {
        const char* what;
        int items;
        std::vector<int> removed; // positions
        std::vector<int> positions;
        double pause; // between two steps
        bool finale;
        double endPause;
    };
    // The pause between steps is 0.75 for two removed items and 0.32 for ten; the last step's
    // pauseAfter is expected to be 0, and endPause is 0.75 without a finale and 1.7 with one.
    const Case cases[] = {
        {"nothing checked", 0, {}, {}, 0, false, 0.75},
        {"nothing removed", 2, {}, {}, 0, false, 0.75},
        {"second of three failed", 3, {0, 2}, {0, 2}, 0.75, true, 1.7},
        {"ten removed", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.32, true, 1.7},
        {"one of one", 1, {0}, {0}, 0, true, 1.7},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (int i = 0; i < c.items; ++i) ids.push_back("/A/" + std::to_string(i) + ".app");
        std::set<std::string> removed{"/elsewhere.app"}; // an id the show does not hold changes nothing
        // Positions index ids, so each must stay below items.
        for (int i : c.removed) removed.insert(ids[static_cast<std::size_t>(i)]);

        const PlayOut schedule = PlayOut::schedule(ids, removed);
        std::vector<int> positions;
        for (std::size_t i = 0; i < schedule.steps.size(); ++i) {
            const PlayOut::Step& step = schedule.steps[i];
            positions.push_back(step.position);
            // Each step's rate must equal SoundPlayer::gulpRate of its position, so the schedule
            // and the player derive rates the same way.
            EXPECT_EQ(step.rate, SoundPlayer::gulpRate(step.position)) << c.what;
            const bool last = i + 1 == schedule.steps.size();
            // The 1e-12 tolerance allows for rounding in a computed pause.
            EXPECT_NEAR(step.pauseAfter, last ? 0 : c.pause, 1e-12) << c.what << " step " << i;
        }
        EXPECT_EQ(positions, c.positions) << c.what;
        EXPECT_EQ(schedule.finale, c.finale) << c.what;
        EXPECT_EQ(schedule.endPause, c.endPause) << c.what;
        EXPECT_EQ(PlayOut::leadIn, 1.0);
    }
}

} // namespace
} // namespace brightnook
