// Property lists from the outside: both formats, typed getters, and hostile
// input that must be refused before the parser can crash or hang on it.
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
std::string binaryPlist(const std::vector<std::string>& objects, std::uint64_t top = 0)
{
    // The 32-byte trailer holds six zero bytes, the offset size of 4, the reference size of 2,
    // then the object count, the top object index and the offset-table position, each as 8 bytes
    // big-endian. For three objects of 3, 2 and 2 bytes, the offsets are 8, 11 and 13, and the
    // table starts at 15.
    std::string bytes = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        bytes += object;
    }
    const std::uint64_t table = bytes.size();
    for (std::uint32_t offset : offsets) appendBigEndian32(bytes, offset);
    std::string trailer(6, '\0');
    trailer += char(4);  // offset size
    trailer += char(2);  // reference size
    auto append64 = [&trailer](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) trailer += char((value >> shift) & 0xFF);
    };
    append64(objects.size());
    append64(top);
    append64(table);
    return bytes + trailer;
}

// The index is written high byte first, so 300 becomes 0x01 then 0x2C.
std::string reference(std::uint16_t index) { return { char(index >> 8), char(index & 0xFF) }; }

// An array object (count below 15) of the given references.
std::string arrayObject(const std::vector<std::uint16_t>& children)
{
    // The count fills the low four bits of the 0xA0 marker, which is why it must stay below 15.
    std::string object(1, char(0xA0 | children.size()));
    for (std::uint16_t child : children) object += reference(child);
    return object;
}

// The same dictionary is checked through both encodings with the same getters. stringList needs
// every element to be a string, so a mixed array gives nullopt. keys() returns the keys in order.
TEST(PropertyList, ReadsBothFormatsWithTypedGetters)
{
    const auto value = plistDictionary({
        { "CFBundleIdentifier", plistString("com.acme.tool") },
        { "CFBundleShortVersionString", plistInteger(3) },
        { "Groups", plistStrings({ "a", "b" }) },
        { "Mixed", plistArray({ plistString("a"), plistInteger(1) }) },
        { "Helpers", plistDictionary({ { "h1", plistString("x") }, { "h2", plistString("y") } }) },
    });
    for (PlistFormat format : { PlistFormat::xml, PlistFormat::binary }) {
        const auto parsed = parsePropertyList(propertyListBytes(value, format));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string("CFBundleIdentifier"), "com.acme.tool");
        // A value of another type counts as absent.
        EXPECT_EQ(parsed->string("CFBundleShortVersionString"), std::nullopt);
        EXPECT_EQ(parsed->string("Missing"), std::nullopt);
        EXPECT_EQ(parsed->stringList("Groups"), (std::vector<std::string> { "a", "b" }));
        EXPECT_EQ(parsed->stringList("Mixed"), std::nullopt);
        EXPECT_EQ(parsed->stringList("CFBundleIdentifier"), std::nullopt);
        EXPECT_EQ(parsed->find("Helpers")->keys(), (std::vector<std::string> { "h1", "h2" }));
    }
}

// Empty input, plain text, a bare header, the old text form and unclosed XML all give a false
// result instead of a partial list.
TEST(PropertyList, RefusesWhatItCannotRead)
{
    for (std::string_view bytes : {
             std::string_view(""), std::string_view("not a plist"), std::string_view("bplist00"),
             std::string_view("{ CFBundleIdentifier = com.acme.tool; }"),  // the old text form is not read
             std::string_view("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
         })
        EXPECT_FALSE(parsePropertyList(bytes)) << bytes;
}

TEST(PropertyList, RefusesHostileBinaryLists)
{
    // A string object: marker 0x6n, UTF-16 big-endian characters.
    const std::string utf16WithNul = std::string(1, char(0x62)) + std::string("\0a\0\0", 4);
    const std::string key = std::string(1, char(0x51)) + "k";
    const std::string value = std::string(1, char(0x51)) + "v";
    const std::string dictionary = std::string(1, char(0xD1)) + reference(1) + reference(2);

    // Sound lists first, so the refusals below are about their faults alone.
    EXPECT_TRUE(parsePropertyList(binaryPlist({ dictionary, key, value })));
    // Referring to one object twice is accepted on its own; only the blow-up case below is
    // refused.
    EXPECT_TRUE(parsePropertyList(binaryPlist({ arrayObject({ 1, 1 }), arrayObject({}) })));

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases {
        { "U+0000 in a UTF-16 key", binaryPlist({ dictionary, utf16WithNul, value }) },
        { "U+0000 in a UTF-16 value", binaryPlist({ dictionary, key, utf16WithNul }) },
        { "an array holding itself", binaryPlist({ arrayObject({ 0 }) }) },
        { "a reference past the objects", binaryPlist({ arrayObject({ 7 }) }) },
        { "a top object past the objects", binaryPlist({ arrayObject({}) }, 3) },
    };
    {
        // 20,000 arrays, each holding the next: would overflow a thread's stack.
        std::vector<std::string> deep;
        // Each array refers to the next index, and the last one is empty.
        for (std::uint16_t i = 0; i < 20000; ++i) deep.push_back(i + 1 < 20000 ? arrayObject({ std::uint16_t(i + 1) }) : arrayObject({}));
        cases.push_back({ "nesting of 20,000 levels", binaryPlist(deep) });
        // 60 arrays, each holding the next twice: a tree of 2^60 nodes from a few hundred bytes.
        std::vector<std::string> wide;
        for (std::uint16_t i = 0; i < 60; ++i) wide.push_back(i + 1 < 60 ? arrayObject({ std::uint16_t(i + 1), std::uint16_t(i + 1) }) : arrayObject({}));
        cases.push_back({ "shared references that blow up", binaryPlist(wide) });
    }
    std::string truncated = binaryPlist({ dictionary, key, value });
    // The final trailer byte is the low byte of the table position; 127 puts the table past the
    // end of this short file.
    truncated[truncated.size() - 1] = char(0x7F);  // offset table beyond the file
    cases.push_back({ "an offset table outside the file", truncated });

    for (const Case& c : cases) {
        // The standalone check and the parser must both refuse each case, so neither can accept
        // what the other rejects.
        EXPECT_FALSE(platform::isAcceptableBinaryPropertyList(c.bytes)) << c.what;
        EXPECT_FALSE(parsePropertyList(c.bytes)) << c.what;
    }
}

TEST(PropertyList, NestingLimitHoldsForXMLToo)
{
    const auto nested = [](int depth) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
        for (int i = 0; i < depth; ++i) text += "<array>";
        for (int i = 0; i < depth; ++i) text += "</array>";
        return text + "</plist>";
    };
    // One hundred levels of nesting pass, and 100,000 are refused without the parser overflowing
    // its stack.
    EXPECT_TRUE(parsePropertyList(nested(100)));
    EXPECT_FALSE(parsePropertyList(nested(100000)));
}

TEST(PropertyList, ReadsOnlyRegularFilesAndNeverBlocks)
{
    TempDir dir;
    writeFile(dir / "ok.plist", propertyListBytes(plistDictionary({ { "Label", plistString("x") } }), PlistFormat::xml));
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.plist").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "ok.plist").c_str(), (dir / "link.plist").c_str()), 0);
    makeFolders(dir / "folder.plist");

    EXPECT_TRUE(platform::readPropertyList(dir / "ok.plist"));
    EXPECT_TRUE(platform::readPropertyList(dir / "link.plist"));  // links are followed
    // A FIFO would block, /dev/zero never ends, and a folder or a missing file has nothing to
    // read, so all four give nothing.
    for (const char* name : { "fifo.plist", "zero.plist", "folder.plist", "missing.plist" })
        EXPECT_FALSE(platform::readPropertyList(dir / name)) << name;

    writeFile(dir / "big", std::string(100, 'x'));
    // The size limit is inclusive: a 100-byte file fails with a limit of 99 and is read whole with
    // a limit of 100.
    EXPECT_FALSE(platform::readRegularFile(dir / "big", 99));
    EXPECT_EQ(platform::readRegularFile(dir / "big", 100)->size(), 100u);
}

} // namespace
} // namespace brightnook
