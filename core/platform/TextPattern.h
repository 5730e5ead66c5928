// Regular expressions with Unicode's meaning of \d, \s and the like (the
// standard library's are ASCII only). Text is UTF-8; bytes that are not valid
// UTF-8 read as U+FFFD.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace brightnook::platform {

class TextPattern final {
public:
    // Compiles `pattern` with no flags: "$" matches at the end of the text and
    // before a line terminator that ends it. An invalid pattern matches nothing.
    explicit TextPattern(std::string_view pattern);
    ~TextPattern();
    TextPattern(const TextPattern&) = delete;
    TextPattern& operator=(const TextPattern&) = delete;

    // Whether the pattern matches anywhere in `text`. Safe to call from several
    // threads at once.
    bool search(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace brightnook::platform
