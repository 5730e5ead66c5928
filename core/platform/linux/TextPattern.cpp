/*
 * Wraps an ICU regular expression. The UTF-8 pattern is compiled once into a RegexPattern held in
 * Compiled. Each search converts its text to UTF-16 and looks for a match anywhere in it. A
 * pattern that fails to compile is dropped, so every later search returns false.
 */
#include "core/platform/TextPattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace brightnook::platform {

struct TextPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

TextPattern::TextPattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    compiled_->pattern.reset(icu::RegexPattern::compile(text, 0, where, status));
    // Drops whatever compile returned on failure, so a null pattern is the only sign of a bad
    // pattern.
    if (U_FAILURE(status)) compiled_->pattern.reset();
}

TextPattern::~TextPattern() = default;

bool TextPattern::search(std::string_view text) const {
    if (!compiled_->pattern) return false;
    const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // A pattern is shared; each search has a matcher of its own.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    // find matches anywhere in the subject, not the whole string. An error during matching counts
    // as no match.
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace brightnook::platform
