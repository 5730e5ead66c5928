// Dotted version texts: their numeric components, their order, and whether
// the running system meets a release's minimum.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace brightnook::VersionNumber {

// The numeric components: the text is split at every "." (empty pieces
// dropped); each piece keeps only its Unicode numbers (general category N),
// read as a decimal 64-bit integer of ASCII digits, or 0 when nothing is
// left, a numeral is not an ASCII digit, or the value is out of range.
// "15.0b3" gives 15, 3; "beta2" gives 2; "x" gives 0.
std::vector<std::int64_t> components(std::string_view text);

// -1, 0 or 1 as left is older than, the same as, or newer than right;
// missing components count as 0, so 15, 15.0 and 15.0.0 are the same.
int compare(std::string_view left, std::string_view right);

// The running system's version as the operating system reports it.
struct SystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
};

// The first three components of a version text (missing ones 0).
SystemVersion systemVersion(std::string_view text);

// True unless "major.minor.patch" of the system is older than the minimum.
bool systemSatisfies(std::string_view minimum, SystemVersion system);

} // namespace brightnook::VersionNumber
