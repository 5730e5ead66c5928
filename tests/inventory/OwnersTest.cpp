// The owner index's lookups, and the collector that merges attributions.
#include "core/inventory/Collector.h"
#include "core/inventory/Owners.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

// The URL is computed before name is moved from; after the move, name could no longer build the
// default "/Applications/<name>.app".
InstalledApp app(std::string name, std::string id, std::string url = {}) {
    InstalledApp a;
    a.url = url.empty() ? "/Applications/" + name + ".app" : url;
    a.name = std::move(name);
    a.bundleID = std::move(id);
    return a;
}

using Found = std::optional<Owners::Indexes>;

// Lookups return the indexes of every matching app in list order, or nullopt when none match.
// Because "Twin" repeats app 0's identifier in upper case, each match on it gives {0, 2}.
TEST(Owners, IdentifierLookups) {
    InstalledApp tool = app("Acme Tool", "com.acme.tool");
    // Helper identifiers are indexed for their own app only, so the agent's plist finds app 0 but
    // not Twin.
    tool.helperIDs = {"com.acme.tool.agent"};
    // "Raw" has an identifier byte that is not UTF-8, to test byte-for-byte matching.
    const Owners owners({tool, app("Two", "com.acme"), app("Twin", "COM.ACME.TOOL"), app("Raw", "com.acme.\xFF")});

    const struct {
        std::string_view name;
        Found found;
    } cases[] = {
        {"com.acme.tool.plist", Owners::Indexes{0, 2}},
        {"COM.ACME.TOOL", Owners::Indexes{0, 2}},
        {"com.acme.tool.helper.plist", Owners::Indexes{0, 2}},
        {"com.acme.tool.savedState", Owners::Indexes{0, 2}},
        {"com.acme.tool.agent.plist", Owners::Indexes{0}}, // a helper identifier
        {"com.acme.toolbox", std::nullopt},
        {"com.acme", Owners::Indexes{1}},
        {"com.acme.plist", Owners::Indexes{1}},
        {"com.acme.sfl2", Owners::Indexes{1}},
        {"com.acme.other", std::nullopt}, // a two-part identifier matches only the whole name
        {"com.acme.binarycookies.x", std::nullopt},
        {"acmetool", std::nullopt},
        {"", std::nullopt},
        // Bytes that are not UTF-8 match only themselves.
        {"com.acme.\xFF.plist", Owners::Indexes{3}},
        {"com.acme.\xFE.plist", std::nullopt},
    };
    // An identifier matches the whole name, or the name followed by a dot and anything else, such
    // as ".plist", ".helper.plist" or ".savedState". Letters running on, as in "toolbox", do not
    // match. The two-part "com.acme" matches only alone or with a file suffix such as ".plist" or
    // ".sfl2", never a further component.
    for (const auto& c : cases) EXPECT_EQ(owners.ownersOfID(c.name), c.found) << c.name;
}

TEST(Owners, NamesProcessesVendorsAndVariants) {
    InstalledApp studio = app("Acme Studio", "com.acme.Studio");
    studio.executableName = "AcmeStudioApp";
    InstalledApp safari = app("Safari", "com.apple.Safari");
    safari.executableName = "Safari";
    InstalledApp automator = app("Resize", "com.apple.automator.Resize");
    const Owners owners({studio, safari, automator});

    // Name lookups go through the normalized key, so the dash form finds the same app.
    EXPECT_EQ(owners.ownersOfName("Acme Studio"), Owners::Indexes{0});
    EXPECT_EQ(owners.ownersOfName("acme-studio"), Owners::Indexes{0});
    EXPECT_EQ(owners.ownersOfName("Acme Studio.plugin"), std::nullopt); // the extension stays in the key
    // Processes are indexed by the normalized executable name; lookup returns a pointer that is
    // null when the key is absent.
    EXPECT_NE(Owners::lookup(owners.processes(), "acmestudioapp"), nullptr);
    // App 0's variants are its whole key and "studio".
    EXPECT_EQ(owners.nameVariants()[0], (std::set<std::string>{"acmestudio", "studio"}));
    // The vendor "acme" comes from "com.acme.Studio", and the entry is known to exist here, so the
    // pointer is dereferenced directly.
    EXPECT_EQ(*Owners::lookup(owners.vendors(), "acme"), Owners::Indexes{0});

    // An app that claims an Apple identifier is found by its identifier only.
    EXPECT_EQ(owners.ownersOfID("com.apple.Safari.plist"), Owners::Indexes{1});
    // Safari's Apple identifier keeps it out of the name, process and variant indexes.
    // nameVariants still has an empty entry at index 1, so positions stay aligned with the app
    // list.
    EXPECT_EQ(owners.ownersOfName("Safari"), std::nullopt);
    EXPECT_EQ(Owners::lookup(owners.processes(), "safari"), nullptr);
    EXPECT_TRUE(owners.nameVariants()[1].empty());
    // One that only looks Apple-like is indexed by name as well.
    EXPECT_EQ(owners.ownersOfName("Resize"), Owners::Indexes{2});
}

// A program belongs to an app only when its path lies inside the bundle; the bundle path alone
// gives nullopt. A trailing slash on the app URL or an unusual extension such as ".app2" does not
// stop the match.
TEST(Owners, ProgramsAndPlainPrefixes) {
    const Owners owners({app("Acme", "com.acme.tool", "/Applications/Acme.app"), app("Two", "com.acme"),
                         app("Acme2", "org.other.x", "/Applications/Acme.app2/")});
    EXPECT_EQ(owners.ownersOfProgram("/Applications/Acme.app/Contents/MacOS/Acme"), Owners::Indexes{0});
    EXPECT_EQ(owners.ownersOfProgram("/Applications/Acme.app"), std::nullopt);
    EXPECT_EQ(owners.ownersOfProgram("/Applications/Acme.app2/Contents/MacOS/x"), Owners::Indexes{2});

    // Plain-prefix matching ignores case and needs no dot boundary, so "toolhelper" is owned by
    // "com.acme.tool".
    EXPECT_EQ(owners.ownersByPlainPrefix("com.acme.toolhelper"), Owners::Indexes{0});
    EXPECT_EQ(owners.ownersByPlainPrefix("COM.ACME.TOOL.x"), Owners::Indexes{0});
    // Unlike the other lookups, this returns an empty set rather than nullopt when nothing
    // matches. The name must extend the whole identifier, so "com.acme.to" fails.
    EXPECT_EQ(owners.ownersByPlainPrefix("com.acme.to"), Owners::Indexes{});
    EXPECT_EQ(owners.ownersByPlainPrefix("com.acmex"), Owners::Indexes{}); // two-part identifiers never
}

// --- Collector ---------------------------------------------------------------

struct CollectorFixture : ::testing::Test {
    // The fixture gives the collector tests two plain apps and two apps with Apple identifiers.
    // Only "Pages" is marked as signed by Apple, set inside a lambda so the member can be
    // initialized in one expression.
    InstalledApp a = app("Alpha", "com.alpha.app");
    InstalledApp b = app("Beta", "com.beta.app");
    InstalledApp apple = [] {
        InstalledApp pages = app("Pages", "com.apple.Pages");
        pages.isSignedByApple = true;
        return pages;
    }();
    InstalledApp pretender = app("Pretender", "com.apple.Pretender"); // claims Apple, not signed by it
};

// Items are merged by path with any trailing slash ignored, so all three "x" adds are one item.
// The exact match displaces the earlier name match and brings along its own URL spelling, label
// and flag. The later name match is lower and changes nothing. Between the two equal "related"
// adds, the first one stays. Results are keyed by app URL.
TEST_F(CollectorFixture, HigherConfidenceWinsAndTiesKeepTheFirst) {
    Collector collector({a});
    const std::string item = "/L/Caches/x";
    collector.add(item, LeftoverCategory::caches, MatchConfidence::name, {0});
    collector.add(item + "/", LeftoverCategory::appData, MatchConfidence::exact, {0}, "label", true);
    collector.add(item, LeftoverCategory::logs, MatchConfidence::name, {0});
    collector.add("/L/y", LeftoverCategory::caches, MatchConfidence::related, {0}, "first");
    collector.add("/L/y/", LeftoverCategory::logs, MatchConfidence::related, {0}, "second");

    const auto result = collector.result();
    ASSERT_EQ(result.size(), 1u);
    const auto& items = result.at(a.url);
    ASSERT_EQ(items.size(), 2u);
    // The expected sharedWith is empty because app 0 is the item's only owner.
    EXPECT_EQ(items[0], Leftover(item + "/", LeftoverCategory::appData, MatchConfidence::exact, {}, "label", true));
    EXPECT_EQ(items[1], Leftover("/L/y", LeftoverCategory::caches, MatchConfidence::related, {}, "first"));
}

// Apps 1 and 2 are both named Beta but have different URLs, so they get separate result entries.
TEST_F(CollectorFixture, CoOwnersNameEachOther) {
    Collector collector({a, b, app("Beta", "com.beta.two", "/Applications/Other/Beta.app")});
    // The repeated index 0 counts as one owner.
    collector.add("/L/shared", LeftoverCategory::caches, MatchConfidence::exact, {1, 0, 0});
    collector.add("/L/later", LeftoverCategory::caches, MatchConfidence::exact, {0});
    // Lower-confidence adds still merge their owners into the existing item, so "/L/later" ends up
    // owned by all three apps.
    collector.add("/L/later", LeftoverCategory::logs, MatchConfidence::name, {1});
    collector.add("/L/later", LeftoverCategory::logs, MatchConfidence::name, {2});
    const auto result = collector.result();

    // "/L/later" sorts first; two apps named Beta are named once.
    EXPECT_EQ(result.at(a.url)[0].sharedWith, (std::vector<std::string>{"Beta"}));
    EXPECT_EQ(result.at(a.url)[1].sharedWith, (std::vector<std::string>{"Beta"}));
    // sharedWith lists the other owners' names without the item's own app and with duplicates
    // removed. For b, app 2 appears as "Beta" next to "Alpha".
    EXPECT_EQ(result.at(b.url)[0].sharedWith, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(result.at(b.url)[1].sharedWith, (std::vector<std::string>{"Alpha"}));
    // An item shared with another app is not selected by default.
    EXPECT_FALSE(result.at(a.url)[0].isSelectedByDefault());
}

// Pages.plist is dropped for the pretender, so the Pages app gets it alone with nobody to share
// with. The pretender's own plist goes to nobody. Only the last path component is judged:
// "com.apple.x/inside" reaches app a, and the Automator-form name, which AppleNames does not treat
// as Apple, reaches both a and the pretender.
TEST_F(CollectorFixture, AppleNamedItemsGoOnlyToGenuineAppleApps) {
    Collector collector({a, apple, pretender});
    collector.add("/L/Preferences/com.apple.Pages.plist", LeftoverCategory::preferences, MatchConfidence::exact,
                  {1, 2});
    collector.add("/L/Preferences/com.apple.Pretender.plist", LeftoverCategory::preferences, MatchConfidence::exact,
                  {2});
    collector.add("/L/com.apple.x/inside", LeftoverCategory::caches, MatchConfidence::exact, {0});
    collector.add("/L/com.apple.automator.Resize", LeftoverCategory::caches, MatchConfidence::exact, {0, 2});
    const auto result = collector.result();

    EXPECT_EQ(result.at(apple.url).size(), 1u);
    EXPECT_TRUE(result.at(apple.url)[0].sharedWith.empty());
    EXPECT_EQ(result.at(a.url).size(), 2u); // an Apple-like folder above does not matter
    EXPECT_EQ(result.at(pretender.url).size(), 1u);
    EXPECT_EQ(result.at(pretender.url)[0].url, "/L/com.apple.automator.Resize");
}

// Items are ordered on the path without its trailing slash, so "/L/a/" sorts as "/L/a": after
// "/L/A" and before "/L/a.b". An add with no owners reaches nobody, and b, which has nothing, is
// absent from the result.
TEST_F(CollectorFixture, OrdersByCleanPathAndLeavesOutAppsWithNothing) {
    Collector collector({a, b});
    for (const char* path : {"/L/b", "/L/a/", "/L/A", "/L/a.b"})
        collector.add(path, LeftoverCategory::caches, MatchConfidence::name, {0});
    collector.add("/L/none", LeftoverCategory::caches, MatchConfidence::name, {});
    const auto result = collector.result();
    ASSERT_EQ(result.size(), 1u);
    std::vector<std::string> order;
    for (const Leftover& item : result.at(a.url)) order.push_back(item.url);
    EXPECT_EQ(order, (std::vector<std::string>{"/L/A", "/L/a/", "/L/a.b", "/L/b"}));
}

// An item is selected by default only when it is unshared and its confidence is above "related".
// Raw confidences 0 through 2 convert, with 2 being exact, and values outside that range give
// nullopt. A new Leftover starts with size 0 and no modification time.
TEST(LeftoverRecord, SelectionAndRawValues) {
    EXPECT_FALSE(Leftover("/x", LeftoverCategory::caches, MatchConfidence::exact, {"Other"}).isSelectedByDefault());
    EXPECT_TRUE(Leftover("/x", LeftoverCategory::caches, MatchConfidence::name).isSelectedByDefault());
    EXPECT_FALSE(Leftover("/x", LeftoverCategory::caches, MatchConfidence::related).isSelectedByDefault());
    EXPECT_EQ(matchConfidence(3), std::nullopt);
    EXPECT_EQ(matchConfidence(-1), std::nullopt);
    EXPECT_EQ(matchConfidence(2), MatchConfidence::exact);
    EXPECT_EQ(leftoverCategory("AppData"), std::nullopt);
    EXPECT_EQ(leftoverCategory("savedState"), LeftoverCategory::savedState);
    EXPECT_EQ(title(LeftoverCategory::launchItems), "Background services");
    EXPECT_EQ(allLeftoverCategories.front(), LeftoverCategory::appData);
    EXPECT_EQ(allLeftoverCategories.back(), LeftoverCategory::installed);
    const Leftover fresh("/x", LeftoverCategory::caches, MatchConfidence::name);
    EXPECT_EQ(fresh.size, 0);
    EXPECT_EQ(fresh.lastModified, std::nullopt);
}

// claimsToBeApple looks only at the identifier, while isApple also needs the Apple signature,
// which this app lacks. Universal means both arm and intel are present; intel-only means intel
// alone, so any other family, or none at all, rules it out.
TEST(InstalledAppRecord, DerivedProperties) {
    InstalledApp pages = app("Pages", "com.apple.Pages");
    EXPECT_TRUE(pages.claimsToBeApple());
    EXPECT_FALSE(pages.isApple());

    const struct {
        std::set<CPUFamily> families;
        bool universal, intelOnly;
    } cases[] = {
        {{CPUFamily::intel, CPUFamily::other}, false, false},
        {{CPUFamily::arm, CPUFamily::intel, CPUFamily::other}, true, false},
        {{CPUFamily::intel}, false, true},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        pages.architectures = c.families;
        EXPECT_EQ(pages.isUniversal(), c.universal);
        EXPECT_EQ(pages.isIntelOnly(), c.intelOnly);
    }

    InstalledApp foo = app("Foo", "com.example.foo", "/Applications/Foo.app");
    // Without an executable name there is no URL. Empty names, dot names and names with a slash
    // are all refused, so any result is a direct child of the bundle's Contents/MacOS folder.
    EXPECT_EQ(foo.executableURL(), std::nullopt);
    foo.executableName = "Foo";
    EXPECT_EQ(foo.executableURL(), "/Applications/Foo.app/Contents/MacOS/Foo");
    for (const char* unusable : {"", ".", "..", "../../../bin/sh", "a/b"}) {
        foo.executableName = unusable;
        EXPECT_EQ(foo.executableURL(), std::nullopt) << unusable;
    }

    // id() ignores lastUsed, but equality compares it.
    InstalledApp later = foo;
    later.lastUsed = 5;
    EXPECT_EQ(later.id(), foo.id());
    EXPECT_NE(later, foo);
}

} // namespace
} // namespace brightnook
