// Unicode rules used where names and identifiers are compared or keyed.
// Text is UTF-8; bytes that are not valid UTF-8 are read as U+FFFD where a rule
// needs characters, so such names still get a key but never a wrong match.
// Paths on disk are never passed through these: only keys derived from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::platform {

// Canonical composition (NFC), so that a decomposed "Café" read from disk and
// a composed one compare equal. Valid NFC text comes back unchanged.
std::string composed(std::string_view text);

// Full Unicode lower-case mapping (root locale), composed to NFC.
std::string lowercased(std::string_view text);
// The same for lookup keys: each byte that is not valid UTF-8 comes out as a
// private-use character of its own, so names that differ only in such bytes
// still give different keys.
std::string lowercasedKey(std::string_view text);

// Only the letters, marks and digits (general categories L*, M*, N*), in order.
std::string lettersMarksAndDigits(std::string_view text);

// The user-perceived characters (extended grapheme clusters), in order.
std::vector<std::string> characters(std::string_view text);
// Their number.
std::size_t characterCount(std::string_view text);

// One code point with the byte range it occupies in the text.
struct CodePoint {
    char32_t value;     // U+FFFD for a byte that is not valid UTF-8
    std::size_t offset; // first byte
    std::size_t length; // bytes
};
std::vector<CodePoint> codePoints(std::string_view text);

// Unicode decimal digit (general category Nd).
bool isDecimalDigit(char32_t c);
// Number of any kind (general categories Nd, Nl, No).
bool isNumber(char32_t c);
// Upper-case letter (Lu) or number (N*).
bool isUppercaseLetterOrNumber(char32_t c);

// The order in which a file manager lists names: a collator with numeric
// ordering at its default strength, so "App 2" comes before "App 10".
// Negative, zero or positive.
int naturalCompare(std::string_view a, std::string_view b);

} // namespace brightnook::platform
