// The deepest property lists the reader accepts must parse on a watchdog
// thread's 1 MiB stack, where bundles and launch jobs are read; deeper ones,
// however their markup hides the nesting, must be refused there, not crash.
#include "core/foundation/Patience.h"
#include "core/inventory/AppScanner.h"
#include "core/platform/PropertyList.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

using namespace brightnook::test;

std::string repeated(std::string_view text, int times) {
    std::string result;
    result.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

TEST(PropertyList, DeepestAcceptedListsParseOnAWatchdogThread) {
    platform::PropertyListValue value = plistString("leaf");
    for (int depth = 1; depth < platform::maximumPropertyListDepth; ++depth)
        value = depth % 2 ? plistArray({std::move(value)}) : plistDictionary({{"k", std::move(value)}});
    for (PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
        const std::string bytes = propertyListBytes(value, format);
        const auto parsed =
            Patience::run("deep", 30.0, [bytes](Patience&) { return platform::parsePropertyList(bytes).has_value(); });
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(*parsed) << (format == PlistFormat::xml ? "xml" : "binary");
    }
}

// An Info.plist whose comment holds 25,000 closing tags ahead of 25,500 nested
// arrays: counted naively the comment pays for the nesting, and the parser
// then runs out of the reading thread's stack.
TEST(PropertyList, NestingHiddenBehindACommentIsRefusedWhereBundlesAreRead) {
    TempDir dir;
    const std::string bundle = dir / "Hostile.app";
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
        std::string("<!--") + repeated("</array>", 25000) + "-->" + repeated("<array>", 25500) +
        repeated("</array>", 25500) + "</plist>\n";
    ASSERT_GT(text.size(), 580'000u);
    writeFile(bundle + "/Contents/Info.plist", text);

    const auto read = Patience::run(bundle, 30.0, [bundle](Patience&) { return AppScanner::read(bundle); });
    ASSERT_TRUE(read) << "the read was given up on";
    EXPECT_FALSE(*read);
}

// Other ways to hide closing tags from the count, or to open levels it could
// miss, each in front of nesting far past the limit.
TEST(PropertyList, HostileXMLNestingIsRefusedOnAWatchdogThread) {
    const int deep = 25500;
    const std::string closers = repeated("</array>", 25000);
    const auto around = [&](const std::string& hidden, std::string_view opener = "<array>") {
        return "<plist><array>" + hidden + repeated(opener, deep) + "<string>x</string>" + repeated("</array>", deep) +
            "</array></plist>";
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[]{
        {"closing tags in CDATA", around("<string><![CDATA[" + closers + "]]></string>")},
        {"closing tags in a processing instruction", around("<?note " + closers + " ?>")},
        {"closing tags in a DOCTYPE's internal subset", around("<!DOCTYPE plist [ " + closers + " ]>")},
        {"closing tags in a quoted attribute", around("<dict note=\"" + closers + "\"></dict>")},
        {"a '/' after attributes, which may still open", around("", "<array x=/>")},
        {"openers with attributes and white space", around("", "<array a=\">\"\n>")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(platform::isAcceptableXMLPropertyList(c.bytes)) << c.what;
        const std::string bytes = c.bytes;
        const auto parsed = Patience::run(
            "hostile", 30.0, [bytes](Patience&) { return platform::parsePropertyList(bytes).has_value(); });
        ASSERT_TRUE(parsed) << c.what;
        EXPECT_FALSE(*parsed) << c.what;
    }
}

} // namespace
} // namespace brightnook
