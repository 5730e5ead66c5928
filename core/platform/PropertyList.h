// Property lists (XML and binary) read from files that come from the outside.
//
// A parsed list becomes a tree of plain values; nothing of the parsing library
// leaks out. Readers ask for values with typed getters, where a value of any
// other type counts as absent. Malformed or hostile input (very deep nesting,
// reference cycles, strings the parser cannot handle) gives no list at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::platform {

struct PropertyListEntry;

struct PropertyListValue {
    // `other` stands for the kinds no reader here uses (dates, UIDs).
    enum class Kind { other, boolean, integer, real, string, data, array, dictionary };

    Kind kind = Kind::other;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;                      // a string's UTF-8 or a data value's bytes
    std::vector<PropertyListValue> items;   // an array's values
    std::vector<PropertyListEntry> entries; // a dictionary's keys and values, in the file's order

    static PropertyListValue makeString(std::string text);
    static PropertyListValue makeInteger(std::int64_t value);
    static PropertyListValue makeBoolean(bool value);
    static PropertyListValue makeArray(std::vector<PropertyListValue> values);
    static PropertyListValue makeDictionary(std::vector<PropertyListEntry> entries);

    const std::string* string() const { return kind == Kind::string ? &bytes : nullptr; }
    const std::vector<PropertyListValue>* array() const { return kind == Kind::array ? &items : nullptr; }
    const std::vector<PropertyListEntry>* dictionary() const { return kind == Kind::dictionary ? &entries : nullptr; }

    // The value under `key` when this is a dictionary that holds it (the first
    // one when a key repeats); null otherwise.
    const PropertyListValue* find(std::string_view key) const;
    // The string under `key`; absent when missing or of another type.
    std::optional<std::string> string(std::string_view key) const;
    // The list of strings under `key`; absent when missing, not a list, or
    // when any element is not a string.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    // The keys of a dictionary, in the file's order; empty for anything else.
    std::vector<std::string> keys() const;
};

struct PropertyListEntry {
    std::string key;
    PropertyListValue value;
};

// Nesting deeper than this is refused before the parser sees it.
inline constexpr int maximumPropertyListDepth = 512;
// Files larger than this are not read as property lists.
inline constexpr std::size_t maximumPropertyListFileSize = 64u << 20;

// Parses XML or binary bytes ("bplist00"). Absent for anything it cannot read.
std::optional<PropertyListValue> parsePropertyList(std::string_view bytes);

// The file read with readRegularFile (FileReads.h; links followed, at most
// `maximumSize` bytes), then parsePropertyList.
std::optional<PropertyListValue> readPropertyList(const std::string& path,
                                                  std::size_t maximumSize = maximumPropertyListFileSize);

// Whether a binary property list is safe to hand to the parser: a sound
// trailer and offset table, no reference cycle, nesting no deeper than
// maximumPropertyListDepth, no UTF-16 string or key holding U+0000, and a
// tree that does not blow up through shared references. Exposed for tests.
bool isAcceptableBinaryPropertyList(std::string_view bytes);

// Whether an XML property list is safe to hand to the parser: no more than
// maximumPropertyListDepth <dict> and <array> elements open at once, counted
// as the parser reads the markup (what comments, CDATA sections, processing
// instructions and the DOCTYPE hold does not count). Markup the parser would
// reject anyway (an unknown or unterminated tag, an unterminated comment, a
// closing tag with nothing open) is refused. Exposed for tests.
bool isAcceptableXMLPropertyList(std::string_view bytes);

} // namespace brightnook::platform
