/*
 * Converts between bytes and standard Base64. Encoding packs each three bytes into 24 bits and
 * writes four 6-bit alphabet characters, padding a last one or two bytes with "=". Decoding looks
 * each character up in a reverse table built at compile time. It shifts 6 bits at a time into an
 * accumulator and emits a byte whenever 8 or more bits are pending. Decoding rejects anything the
 * encoder would not produce.
 */
#include "core/update/Base64.h"

#include <array>
#include <cstdint>

namespace brightnook {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte maps to -1 except the 64 alphabet characters, which map to their index, so one lookup
// both checks and decodes a character.
constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    for (int& value : table) value = -1;
    for (std::size_t index = 0; index < alphabet.size(); ++index)
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<int>(index);
    return table;
}

constexpr std::array<int, 256> values = decodingTable();

} // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters can count as padding; an "=" anywhere earlier stays in the
    // significant part, where its -1 fails the lookup.
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    const std::size_t significant = text.size() - padding;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t index = 0; index < significant; ++index) {
        const int value = values[static_cast<unsigned char>(text[index])];
        if (value < 0) return std::nullopt; // a pad in the middle lands here too
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // Bits pending never reach 14, and the high bits that fall off the 32-bit accumulator are
        // already emitted. Four characters go 6, 12→4, 10→2, 8→0, giving three bytes. Two
        // characters before "==" carry 12 bits: one byte, plus 4 bits that must be zero below.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    // The bits left over after the last whole byte must be zero.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
    return bytes;
}

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    // Whole three-byte groups first; the one or two bytes left over are handled after the loop.
    for (; index + 3 <= bytes.size(); index += 3) {
        const std::uint32_t group = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 2]));
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    // One byte left gives two characters and "==", two give three and "=". Example: 5 bytes make
    // one group of 4 characters plus 3 and "=", 8 in all, matching the reserve (5+2)/3·4.
    const std::size_t left = bytes.size() - index;
    if (left > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
        if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += left == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

} // namespace brightnook
