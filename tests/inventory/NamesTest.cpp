// The string rules every name and identifier passes through: Apple names,
// the key form of names, vendors, group prefixes, report processes and the
// order of names.
#include "core/inventory/AppleNames.h"
#include "core/inventory/LeftoverFinder.h"
#include "core/inventory/Owners.h"
#include "core/platform/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brightnook {
namespace {

// The cases show that isApple ignores case and finds the Apple prefix at any dot- or
// slash-separated position, but only as a whole component: "com.applex" does not count. Script
// Editor and Automator identifiers with a further part after them are refused only when they start
// the name. "x.com.apple.automator.y" still counts as Apple, and so does "scripteditor2", whose
// component differs.
TEST(AppleNames, RecognisesAppleIdentifiersAnywhereButNotUserScripts) {
    const struct {
        std::string_view text;
        bool apple;
    } cases[] = {
        {"com.apple.Safari", true},
        {"COM.APPLE.FINDER", true},
        {"", false},
        {"com.applex.tool", false},
        {"org.example.com.apple.tool", true},
        {"com.apple.ScriptEditor.id.MyTool", false},
        {"com.apple.Automator.Resize", false},
        {"com.apple.scripteditor2", true},
        {"x.com.apple.automator.y", true},
        {"Caches/com.apple.Safari-helper", true},
    };
    for (const auto& c : cases) EXPECT_EQ(AppleNames::isApple(c.text), c.apple) << c.text;
}

// normalized keeps only letters, marks and digits, lower-cased. Spaces, dashes and dots drop out,
// so "Foo Bar-2.app" becomes "foobar2app".
TEST(OwnersKeys, NormalizedKeepsLettersMarksAndDigitsLowerCasedAndComposed) {
    EXPECT_EQ(Owners::normalized("Foo Bar-2.app"), "foobar2app");
    EXPECT_EQ(Owners::normalized("\xC3\x9C"
                                 "ber Tool 2"),
              "\xC3\xBC"
              "bertool2"); // Über Tool 2 -> übertool2
    // A name made only of punctuation yields an empty key rather than a failure.
    EXPECT_EQ(Owners::normalized("..."), "");
    // A decomposed name on disk keys like the composed app name.
    EXPECT_EQ(Owners::normalized("Cafe\xCC\x81"), Owners::normalized("Caf\xC3\xA9"));
    // Full lower-casing: "ẞ" and dotted capital I map as Unicode says.
    EXPECT_EQ(Owners::normalized("STRA\xE1\xBA\x9E"
                                 "E"),
              "stra\xC3\x9F"
              "e");
    // Bytes that are not UTF-8 never crash and never make a key of their own.
    EXPECT_EQ(Owners::normalized("ab\xFF"
                                 "c"),
              "abc");
}

// Only identifiers starting with "com" or "info" yield a vendor in these cases; "org", "corp" and
// a bare two-part name do not. The vendor is the next non-empty component, normalized, so "Ac-me"
// gives "acme". "a-b" normalizes to "ab" and yields nothing, so a short result is refused.
TEST(OwnersKeys, VendorOfIdentifier) {
    const struct {
        std::string_view id;
        std::optional<std::string> vendor;
    } cases[] = {
        {"com.acme.Tool", "acme"},      {"org.mozilla.firefox", std::nullopt},
        {"io.ab.tool", std::nullopt},   {"acme.tool", std::nullopt},
        {"info.acme.tool", "acme"},     {"corp.acme.tool", std::nullopt},
        {"com..acme..tool", "acme"},    {"com.Ac-me.tool", "acme"},
        {"com.a-b.tool", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Owners::vendor(c.id), c.vendor) << c.id;
}

// A leading ten-character upper-case prefix, a "group." prefix, or both in that order are
// stripped. "ABCDE12345.group.com.acme" loses both and gives "com.acme". A lower-case or
// eight-character prefix stays. Leading dots go before "group." is checked, but "group." or
// "group" with nothing after it is returned unchanged.
TEST(OwnersKeys, WithoutGroupPrefix) {
    const struct {
        std::string_view name, group;
    } cases[] = {
        {"ABCDE12345.com.acme.shared", "com.acme.shared"},
        {"group.com.acme.shared", "com.acme.shared"},
        {"ABCDE12345.group.com.acme", "com.acme"},
        {"com.acme.shared", "com.acme.shared"},
        {"abcde12345.com.acme", "abcde12345.com.acme"},
        {"ABCD1234.com.acme", "ABCD1234.com.acme"},
        {"..group.com.acme", "com.acme"},
        {"group.", "group."},
        {"group", "group"},
    };
    for (const auto& c : cases) EXPECT_EQ(Owners::withoutGroupPrefix(c.name), c.group) << c.name;
}

// Single generic words stay non-distinctive even with an extension ("tools.plist"), and so do
// short names, Apple names and the empty string. Two-word or compound names are distinctive with
// or without an extension.
TEST(LeftoverNames, DistinctiveNames) {
    const struct {
        std::string_view name;
        bool distinctive;
    } cases[] = {
        {"Acme Tool", true},
        {"Tools", false},
        {"tools.plist", false},
        {"ab", false},
        {"a-b.c", false},
        {"com.apple.Safari-helper", false},
        {"", false},
        {"Acme Tool.plugin", true},
        {"Safari", false},
        {"AcmeTool.app", true},
    };
    for (const auto& c : cases) EXPECT_EQ(LeftoverFinder::isDistinctive(c.name), c.distinctive) << c.name;
    // Pinning the size makes any edit to the generic list fail here until the count is updated
    // too.
    EXPECT_EQ(LeftoverFinder::genericNames().size(), 98u);
}

// A process name is taken from before a "-" or "_" that starts either a four-digit-year date or a
// UUID followed by ".plist". A two-digit year or anything after ".plist" yields no match. A date
// at the very start yields an empty name rather than nullopt.
TEST(LeftoverNames, CrashReportProcess) {
    const struct {
        std::string_view name;
        std::optional<std::string> process;
    } cases[] = {
        {"AcmeTool-2024-05-31.ips", "AcmeTool"},
        {"AcmeTool_2024-05-31_Mac.diag", "AcmeTool"},
        {"AcmeTool-2024-05-31-1200.ips", "AcmeTool"},
        {"Acme Tool_0A1B2C3D-E5F6-4A7B-8C9D-0E1F2A3B4C5D.plist", "Acme Tool"},
        {"com.acme.tool.plist", std::nullopt},
        {"-2024-05-31.ips", ""},
        {"AcmeTool-24-05-31.ips", std::nullopt},
        // Any decimal digit counts, Arabic-Indic ones included.
        {"Tool-\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-05-31.ips", "Tool"},
        {"Tool_0A1B2C3D-E5F6-4A7B-8C9D-0E1F2A3B4C5D.plist.bak", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LeftoverFinder::crashReportProcess(c.name), c.process) << c.name;
}

// naturalCompare ignores letter case, so "app 9" sorts among the "App" names. Digit runs compare
// by value, so 9 comes before 10 although "1" sorts below "9".
TEST(NameOrder, NumbersCompareByValueAndTheSortIsStable) {
    std::vector<std::string> names{"App 10", "app 9", "App 2", "Zed", "Alpha"};
    // A stable sort keeps names that compare equal in their input order.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return platform::naturalCompare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "App 2", "app 9", "App 10", "Zed"}));
    EXPECT_EQ(platform::naturalCompare("Same", "Same"), 0);
}

// The count is of user-visible characters, not bytes or code points. The second string is four
// bytes in three code points but only two characters.
TEST(Characters, CountsGraphemeClusters) {
    EXPECT_EQ(platform::characterCount("abc"), 3u);
    EXPECT_EQ(platform::characterCount("e\xCC\x81"
                                       "a"),
              2u); // e + combining acute, a
    EXPECT_EQ(platform::characterCount(""), 0u);
    // The eight bytes split into a, CR LF, b, LF, CR and c.
    EXPECT_EQ(platform::characterCount("a\r\nb\n\rc"), 6u); // CR LF is one character, LF CR two
}

// Lower-casing is full Unicode, with composition applied afterwards. The Kelvin sign maps to ASCII
// "k", and digits, brackets and punctuation pass through unchanged.
TEST(Characters, LowercasesASCIIAndTheRestAlike) {
    const std::pair<std::string, std::string> cases[] = {
        {"Report COPY.PDF", "report copy.pdf"},
        {"\xC3\x84RGER", "\xC3\xA4rger"}, // Ä
        {"A\xCC\x88", "\xC3\xA4"},        // A + combining diaeresis, composed
        {"\xE2\x84\xAA", "k"},            // Kelvin sign
        {"caf\xC3\xA9 [1]~", "caf\xC3\xA9 [1]~"},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(platform::lowercased(text), lower) << text;
}

} // namespace
} // namespace brightnook
