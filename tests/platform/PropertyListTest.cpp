// Property lists from the outside: both formats, typed getters, and hostile
// input that must be refused before the parser can crash or hang on it.
#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"
#include "support/MachOFixtures.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

using namespace brightnook::test;
using platform::parsePropertyList;

// A binary property list from raw object bytes; references are 2 bytes wide.
std::string binaryPlist(const std::vector<std::string>& objects, std::uint64_t top = 0) {
    std::string bytes = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        bytes += object;
    }
    const std::uint64_t table = bytes.size();
    for (std::uint32_t offset : offsets) appendBigEndian32(bytes, offset);
    std::string trailer(6, '\0');
    trailer += char(4); // offset size
    trailer += char(2); // reference size
    auto append64 = [&trailer](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) trailer += char((value >> shift) & 0xFF);
    };
    append64(objects.size());
    append64(top);
    append64(table);
    return bytes + trailer;
}

std::string reference(std::uint16_t index) { return {char(index >> 8), char(index & 0xFF)}; }

// An array object (count below 15) of the given references.
std::string arrayObject(const std::vector<std::uint16_t>& children) {
    std::string object(1, char(0xA0 | children.size()));
    for (std::uint16_t child : children) object += reference(child);
    return object;
}

TEST(PropertyList, ReadsBothFormatsWithTypedGetters) {
    const auto value = plistDictionary({
        {"CFBundleIdentifier", plistString("com.acme.tool")},
        {"CFBundleShortVersionString", plistInteger(3)},
        {"Groups", plistStrings({"a", "b"})},
        {"Mixed", plistArray({plistString("a"), plistInteger(1)})},
        {"Helpers", plistDictionary({{"h1", plistString("x")}, {"h2", plistString("y")}})},
    });
    for (PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
        const auto parsed = parsePropertyList(propertyListBytes(value, format));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string("CFBundleIdentifier"), "com.acme.tool");
        // A value of another type counts as absent.
        EXPECT_EQ(parsed->string("CFBundleShortVersionString"), std::nullopt);
        EXPECT_EQ(parsed->string("Missing"), std::nullopt);
        EXPECT_EQ(parsed->stringList("Groups"), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(parsed->stringList("Mixed"), std::nullopt);
        EXPECT_EQ(parsed->stringList("CFBundleIdentifier"), std::nullopt);
        EXPECT_EQ(parsed->find("Helpers")->keys(), (std::vector<std::string>{"h1", "h2"}));
    }
}

TEST(PropertyList, RefusesWhatItCannotRead) {
    for (std::string_view bytes : {
             std::string_view(""),
             std::string_view("not a plist"),
             std::string_view("bplist00"),
             std::string_view("{ CFBundleIdentifier = com.acme.tool; }"), // the old text form is not read
             std::string_view("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
         })
        EXPECT_FALSE(parsePropertyList(bytes)) << bytes;
}

TEST(PropertyList, RefusesHostileBinaryLists) {
    // A string object: marker 0x6n, UTF-16 big-endian characters.
    const std::string utf16WithNul = std::string(1, char(0x62)) + std::string("\0a\0\0", 4);
    const std::string key = std::string(1, char(0x51)) + "k";
    const std::string value = std::string(1, char(0x51)) + "v";
    const std::string dictionary = std::string(1, char(0xD1)) + reference(1) + reference(2);

    // Sound lists first, so the refusals below are about their faults alone.
    EXPECT_TRUE(parsePropertyList(binaryPlist({dictionary, key, value})));
    EXPECT_TRUE(parsePropertyList(binaryPlist({arrayObject({1, 1}), arrayObject({})})));

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases{
        {"U+0000 in a UTF-16 key", binaryPlist({dictionary, utf16WithNul, value})},
        {"U+0000 in a UTF-16 value", binaryPlist({dictionary, key, utf16WithNul})},
        {"an array holding itself", binaryPlist({arrayObject({0})})},
        {"a reference past the objects", binaryPlist({arrayObject({7})})},
        {"a top object past the objects", binaryPlist({arrayObject({})}, 3)},
    };
    {
        // 20,000 arrays, each holding the next: would overflow a thread's stack.
        std::vector<std::string> deep;
        for (std::uint16_t i = 0; i < 20000; ++i)
            deep.push_back(i + 1 < 20000 ? arrayObject({std::uint16_t(i + 1)}) : arrayObject({}));
        cases.push_back({"nesting of 20,000 levels", binaryPlist(deep)});
        // 60 arrays, each holding the next twice: a tree of 2^60 nodes from a few hundred bytes.
        std::vector<std::string> wide;
        for (std::uint16_t i = 0; i < 60; ++i)
            wide.push_back(i + 1 < 60 ? arrayObject({std::uint16_t(i + 1), std::uint16_t(i + 1)}) : arrayObject({}));
        cases.push_back({"shared references that blow up", binaryPlist(wide)});
    }
    std::string truncated = binaryPlist({dictionary, key, value});
    truncated[truncated.size() - 1] = char(0x7F); // offset table beyond the file
    cases.push_back({"an offset table outside the file", truncated});

    for (const Case& c : cases) {
        EXPECT_FALSE(platform::isAcceptableBinaryPropertyList(c.bytes)) << c.what;
        EXPECT_FALSE(parsePropertyList(c.bytes)) << c.what;
    }
}

TEST(PropertyList, NestingLimitHoldsForXMLToo) {
    const auto nested = [](int depth) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
        for (int i = 0; i < depth; ++i) text += "<array>";
        for (int i = 0; i < depth; ++i) text += "</array>";
        return text + "</plist>";
    };
    EXPECT_TRUE(parsePropertyList(nested(100)));
    EXPECT_FALSE(parsePropertyList(nested(100000)));
}

std::string repeated(std::string_view text, int times) {
    std::string result;
    result.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// Markup the nesting check must read as the parser does: what comments, CDATA
// sections, processing instructions, the DOCTYPE and quoted attribute values
// hold is not nesting, and neither is an empty element.
TEST(PropertyList, XMLNestingIsCountedAsTheParserReadsTheMarkup) {
    const int limit = platform::maximumPropertyListDepth;
    // `limit` levels: arrays around a dictionary that holds "k" and `inner`.
    const auto deepest = [](const std::string& inner) {
        const int arrays = platform::maximumPropertyListDepth - 1;
        return repeated("<array>", arrays) + "<dict>" + inner + "<key>k</key><string>v</string></dict>" +
            repeated("</array>", arrays);
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string value; // of the key "k", found at any depth
    };
    const Case cases[]{
        {"tags inside a comment",
         "<plist><dict><!-- <array> </dict> <dict> --><key>k</key><string>v</string></dict></plist>", "v"},
        {"tags inside CDATA", "<plist><dict><key>k</key><string><![CDATA[</dict><array>]]></string></dict></plist>",
         "</dict><array>"},
        {"a DOCTYPE with an internal subset",
         "<!DOCTYPE plist [ <!ENTITY e \"]> <array>\"> <!-- </dict> --> "
         "]><plist><dict><key>k</key><string>v</string></dict></plist>",
         "v"},
        {"a processing instruction with a quoted ?>",
         "<?xml version=\"1.0\" note=\"?> </array>\"?><plist><dict><key>k</key><string>v</string></dict></plist>", "v"},
        {"attributes and white space in tags",
         "<plist version=\"1.0\"><dict a=\"1\" b=\">\" ><key>k</key ><string>v</string\n></dict\n></plist>", "v"},
        {"empty elements, many of them",
         "<plist><dict><key>k</key><string>v</string><key>e</key><array>" +
             repeated("<array/><array /><dict/><dict\t/>", limit) + "</array></dict></plist>",
         "v"},
        {"the deepest nesting after comments and CDATA full of openers",
         "<!-- " + repeated("<array>", 2 * limit) + " --><plist>" +
             deepest("<key>c</key><string><![CDATA[" + repeated("<dict>", 2 * limit) + "]]></string>") + "</plist>",
         "v"},
    };
    // Nested one level deeper than the deepest case: one too many.
    ASSERT_FALSE(platform::isAcceptableXMLPropertyList("<plist><array>" + deepest("") + "</array></plist>"));
    for (const Case& c : cases) {
        EXPECT_TRUE(platform::isAcceptableXMLPropertyList(c.bytes)) << c.what;
        auto parsed = parsePropertyList(c.bytes);
        ASSERT_TRUE(parsed) << c.what;
        const platform::PropertyListValue* value = &*parsed;
        while (value->array() && !value->array()->empty()) value = &value->array()->back();
        EXPECT_EQ(value->string("k"), c.value) << c.what;
    }
}

TEST(PropertyList, XMLMarkupTheNestingCheckCannotFollowIsRefused) {
    const std::string_view cases[]{
        "<plist></array><array></array></plist>",                    // a closing tag with nothing open
        "<plist><array><!-- </array></array></plist>",               // a comment that never ends
        "<plist><array><string><![CDATA[x</string></array></plist>", // CDATA that never ends
        "<?xml version=\"1.0\"<plist><array></array></plist>",       // a processing instruction that never ends
        "<!DOCTYPE plist [ <plist><array></array></plist>",          // an internal subset that never ends
        "<!ELEMENT plist ANY><plist><array></array></plist>",        // a declaration the parser does not take
        "<plist><ARRAY></ARRAY></plist>",                            // names are case-sensitive
        "<plist><array\f></array></plist>",                          // only space, tab, CR and LF end a name
        "<plist><array<string>x</string></array></plist>",           // a tag cut short
        "<plist><array note=\"></array></plist>",                    // a quote that never ends
    };
    for (std::string_view bytes : cases) {
        EXPECT_FALSE(platform::isAcceptableXMLPropertyList(bytes)) << bytes;
        EXPECT_FALSE(parsePropertyList(bytes)) << bytes;
    }
}

TEST(PropertyList, ReadsOnlyRegularFilesAndNeverBlocks) {
    TempDir dir;
    writeFile(dir / "ok.plist", propertyListBytes(plistDictionary({{"Label", plistString("x")}}), PlistFormat::xml));
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.plist").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "ok.plist").c_str(), (dir / "link.plist").c_str()), 0);
    makeFolders(dir / "folder.plist");

    EXPECT_TRUE(platform::readPropertyList(dir / "ok.plist"));
    EXPECT_TRUE(platform::readPropertyList(dir / "link.plist")); // links are followed
    for (const char* name : {"fifo.plist", "zero.plist", "folder.plist", "missing.plist"})
        EXPECT_FALSE(platform::readPropertyList(dir / name)) << name;

    writeFile(dir / "big", std::string(100, 'x'));
    EXPECT_FALSE(platform::readRegularFile(dir / "big", 99));
    EXPECT_EQ(platform::readRegularFile(dir / "big", 100)->size(), 100u);
}

} // namespace
} // namespace brightnook
