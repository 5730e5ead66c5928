/*
 * Wraps ICU to give UTF-8 text helpers: NFC composition, lowercasing, splitting into code points
 * and user-perceived characters, Unicode category tests and a digit-aware comparison. Text enters
 * ICU's UTF-16 strings through toUnicode and returns through toUTF8; invalid bytes are either
 * replaced by U+FFFD or, for keys, kept apart as private-use code points. The normalizer,
 * character break iterator and collator are created once in loaded(), and the break iterator and
 * collator are then cloned per thread rather than shared. Where a piece of ICU data could not be
 * loaded, each function falls back to plain byte-wise or code-point handling.
 */
#include "core/platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace brightnook::platform {
namespace {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// U8_NEXT advances i past each sequence and sets c negative on an ill-formed one, so the first bad
// sequence ends the check; an empty text counts as valid.
bool isValidUTF8(std::string_view text) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// ICU loads its data lazily behind its own once-flags. Loading everything we
// use once, behind a C++ static, lets every later caller see the loaded data
// through a synchronization that the thread sanitizer understands too.
struct Loaded {
    const icu::Normalizer2* nfc = nullptr;
    std::unique_ptr<icu::BreakIterator> characters;
    std::unique_ptr<icu::Collator> collator;
};

const Loaded& loaded() {
    // Built exactly once, on first call, under the C++ guarantee for function-local statics; a
    // member whose creation fails is left null so callers can fall back.
    static const Loaded data = [] {
        Loaded made;
        UErrorCode status = U_ZERO_ERROR;
        made.nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) made.nfc = nullptr;
        status = U_ZERO_ERROR;
        made.characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.characters.reset();
        status = U_ZERO_ERROR;
        made.collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        // Numeric collation compares runs of digits by their value, so "file2" sorts before
        // "file10".
        if (U_SUCCESS(status)) made.collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) made.collator.reset();
        // Lowercasing a sample here makes the case-mapping data load inside the same once-only
        // initialization.
        icu::UnicodeString sample(u"A\u0130\u1E9E");
        sample.toLower(icu::Locale::getRoot());
        return made;
    }();
    return data;
}

const icu::Normalizer2* nfc() { return loaded().nfc; }

bool isLetterMarkOrDigit(UChar32 c) {
    const int32_t mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Like toUnicode, but every byte that is not part of valid UTF-8 becomes a
// code point of its own in the last private-use plane: keys made from two
// names that differ only in such bytes stay different.
icu::UnicodeString toDistinctUnicode(std::string_view text) {
    if (isValidUTF8(text)) return toUnicode(text);
    icu::UnicodeString out;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0) {
            out.append(c);
            continue;
        }
        // Each byte of the ill-formed run maps on its own, so "a\xFFb" becomes a, U+10FFFF, b.
        for (int32_t k = start; k < i; ++k) out.append(static_cast<UChar32>(0x10FF00 + bytes[k]));
    }
    return out;
}

} // namespace

std::string composed(std::string_view text) {
    const icu::Normalizer2* normalizer = nfc();
    // Invalid UTF-8 is returned untouched, since converting it would turn its bad bytes into
    // U+FFFD and change the text.
    if (normalizer == nullptr || !isValidUTF8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = toUnicode(text);
    // Text that is already composed is returned as given, skipping the round trip back to UTF-8.
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    return U_SUCCESS(status) ? toUTF8(result) : std::string(text);
}

namespace {

std::string lowercasedText(icu::UnicodeString value) {
    // Called only for its side effect: ICU data is loaded through the shared static before toLower
    // needs it.
    loaded();
    value.toLower(icu::Locale::getRoot());
    // Lowercasing can leave text uncomposed, so the result is normalized to NFC again; if that
    // fails, the lowercased form is returned as it is.
    const icu::Normalizer2* normalizer = nfc();
    if (normalizer != nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString result = normalizer->normalize(value, status);
        if (U_SUCCESS(status)) return toUTF8(result);
    }
    return toUTF8(value);
}

} // namespace

namespace {

bool isASCII(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

std::string lowercased(std::string_view text) {
    // ASCII lowercases letter by letter and is already in NFC.
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return lowercasedText(toUnicode(text));
}

// Unlike lowercased, bytes outside valid UTF-8 stay distinct here, so two names that differ only
// in such bytes get different keys.
std::string lowercasedKey(std::string_view text) { return lowercasedText(toDistinctUnicode(text)); }

std::string lettersMarksAndDigits(std::string_view text) {
    std::string out;
    for (const CodePoint& point : codePoints(text)) {
        // U+FFFD is dropped whether it stood in the text or replaced invalid bytes; every kept
        // code point is copied as its original bytes.
        if (point.value == 0xFFFD || !isLetterMarkOrDigit(static_cast<UChar32>(point.value))) continue;
        out.append(text.substr(point.offset, point.length));
    }
    return out;
}

std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> points;
    // Every code point takes at least one byte, so the text length bounds the count.
    points.reserve(text.size());
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence becomes one U+FFFD entry whose length covers the bytes U8_NEXT
        // skipped.
        if (c < 0) c = 0xFFFD;
        points.push_back(
            {static_cast<char32_t>(c), static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)});
    }
    return points;
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    if (text.empty()) return result;
    // Creating a break iterator is costly; each thread keeps its own copy.
    thread_local std::unique_ptr<icu::BreakIterator> breaks(loaded().characters ? loaded().characters->clone()
                                                                                : nullptr);
    const icu::UnicodeString value = toUnicode(text);
    // Without a break iterator each code point counts as a character, so a base letter and its
    // combining mark come out apart.
    if (!breaks) {
        for (const CodePoint& point : codePoints(text)) result.emplace_back(text.substr(point.offset, point.length));
        return result;
    }
    breaks->setText(value);
    int32_t start = breaks->first();
    // Each pair of consecutive boundaries encloses one grapheme cluster, which is converted back
    // to UTF-8.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        result.push_back(toUTF8(value.tempSubStringBetween(start, end)));
    return result;
}

std::size_t characterCount(std::string_view text) {
    // In ASCII every byte is a character of its own, except that a CR LF
    // pair is one.
    if (isASCII(text)) {
        // Example: "a\r\nb" has 4 bytes and one CR LF pair, giving 3.
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i)
            if (text[i - 1] == '\r' && text[i] == '\n') --count;
        return count;
    }
    return characters(text).size();
}

// Only general category Nd counts here, while isNumber also accepts the other number categories
// (Nl and No).
bool isDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

bool isUppercaseLetterOrNumber(char32_t c) {
    const int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_LU_MASK | U_GC_N_MASK)) != 0;
}

int naturalCompare(std::string_view a, std::string_view b) {
    // One collator must not be used by several threads at once; each thread
    // compares with its own copy.
    thread_local std::unique_ptr<icu::Collator> local(loaded().collator ? loaded().collator->clone() : nullptr);
    // Without a collator the texts are compared byte-wise, with the result mapped to -1, 0 or 1.
    if (!local) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        local->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                           icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    // ICU's result values UCOL_LESS, UCOL_EQUAL and UCOL_GREATER are -1, 0 and 1.
    return static_cast<int>(result);
}

} // namespace brightnook::platform
