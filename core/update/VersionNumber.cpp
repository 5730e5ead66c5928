/*
 * Turns dotted version texts into lists of integers and orders them. compare and systemVersion
 * both use components, and systemSatisfies turns the system's three numbers back into text so that
 * it can reuse compare.
 */
#include "core/update/VersionNumber.h"

#include "core/platform/Unicode.h"

#include <charconv>
#include <string>

namespace brightnook::VersionNumber {

namespace {

std::int64_t componentValue(std::string_view piece) {
    std::string digits;
    for (const platform::CodePoint& point : platform::codePoints(piece)) {
        if (!platform::isNumber(point.value)) continue;
        // One non-ASCII numeral makes the whole piece 0, not just that character.
        if (point.value < U'0' || point.value > U'9') return 0; // a numeral that is not an ASCII digit
        digits += static_cast<char>(point.value);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Too many digits for int64_t, such as twenty nines, also give 0.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

} // namespace

std::vector<std::int64_t> components(std::string_view text) {
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    // Using <= lets a text ending in "." finish the loop. Empty pieces, as in "1..2", are skipped,
    // and an empty text gives no components.
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) values.push_back(componentValue(text.substr(start, end - start)));
        start = end + 1;
    }
    return values;
}

int compare(std::string_view left, std::string_view right) {
    const auto a = components(left);
    const auto b = components(right);
    // Example: "15.0b3" against "15.0.3" compares 15,3 with 15,0,3. The second components differ,
    // 3 > 0, so the result is 1.
    for (std::size_t index = 0; index < std::max(a.size(), b.size()); ++index) {
        const std::int64_t x = index < a.size() ? a[index] : 0;
        const std::int64_t y = index < b.size() ? b[index] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

SystemVersion systemVersion(std::string_view text) {
    const auto values = components(text);
    SystemVersion version;
    if (values.size() > 0) version.major = values[0];
    if (values.size() > 1) version.minor = values[1];
    if (values.size() > 2) version.patch = values[2];
    return version;
}

bool systemSatisfies(std::string_view minimum, SystemVersion system) {
    const std::string running =
        std::to_string(system.major) + "." + std::to_string(system.minor) + "." + std::to_string(system.patch);
    // Example: system 14.2.0 against minimum "14.1" compares 14,2,0 with 14,1 and gives 1, so it
    // is satisfied.
    return compare(running, minimum) >= 0;
}

} // namespace brightnook::VersionNumber
