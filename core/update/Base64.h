// Standard Base64 (RFC 4648, alphabet with "+" and "/"), strict on input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brightnook {

// The bytes of `text`, or nothing unless it is canonical Base64: only the
// alphabet's letters, digits, "+" and "/", a length that is a multiple of 4,
// "=" only as one or two closing pad characters, and zero bits in the unused
// low bits of the last character. No spaces or line breaks are skipped.
std::optional<std::string> decodeBase64(std::string_view text);

// Base64 of `bytes` with padding and no line breaks.
std::string encodeBase64(std::string_view bytes);

} // namespace brightnook
