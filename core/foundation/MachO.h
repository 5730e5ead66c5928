// Mach-O executables: which processor families a file carries, the slices of a
// universal ("fat") file, and a writer that keeps only the Apple silicon slices.
//
// Files are read with positioned reads on a descriptor, never mapped or loaded.
// The readers accept only what their layout rules allow and answer with no fat
// file, an empty set or false for everything else; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brightnook {

// The processor family of a Mach-O cpu type, ignoring the ABI flag bits
// (the top eight bits), so 32-bit and 64-bit forms map alike.
enum class CPUFamily { arm, intel, other };

// "arm", "intel", "other".
std::string_view rawValue(CPUFamily family);
// The family whose raw value is `raw`; nothing for any other text.
std::optional<CPUFamily> cpuFamily(std::string_view raw);
// The family of a Mach-O cpu type: 12 is arm, 7 is intel (low 24 bits), else other.
CPUFamily cpuFamilyOfCPUType(std::uint32_t cpuType);

namespace MachO {

// One record of a fat header.
struct Slice {
    std::uint32_t cpuType = 0;    // as stored in the record
    std::uint32_t cpuSubtype = 0; // as stored, capability bits included
    std::uint64_t offset = 0;     // file offset of the slice
    std::uint64_t size = 0;       // size of the slice in bytes
    std::uint32_t alignment = 0;  // power-of-two exponent (14 means 16384)

    CPUFamily family() const { return cpuFamilyOfCPUType(cpuType); }
    bool operator==(const Slice&) const = default;
};

// The slices of a universal file, in file order, with the file's size when read.
struct FatFile {
    std::vector<Slice> slices;
    std::uint64_t fileSize = 0;

    // The slices whose family is arm, in file order.
    std::vector<Slice> armSlices() const;
    // The sum of the sizes of the intel slices (0 when there are none).
    std::uint64_t intelBytes() const;
    // True when there is an arm slice and some intel bytes to drop.
    bool canDropIntel() const;

    bool operator==(const FatFile&) const = default;
};

// The fat header of the file open on `fd`, read with positioned reads only
// (the descriptor is neither moved nor closed). Nothing when the file is not a
// regular file or not a fat file within the reader's limits (1 to 16 records,
// slices inside the file, alignment exponents up to 16, each slice a thin
// Mach-O file). A single bad record rejects the whole file.
std::optional<FatFile> fatFile(int fd);
// The same reading for a path (opened read-only and non-blocking).
std::optional<FatFile> fatFile(const std::string& path);

// The processor families a file carries: those of a fat file's slices, or the
// one family of a thin Mach-O file; empty for anything else.
std::set<CPUFamily> families(const std::string& path);

// True when the file is a thin 64-bit little-endian x86 executable that loads a
// library through an install name beginning with "@" (relative to the
// executable, the loader or a search path).
bool isIntelProgramUsingBundledLibraries(const std::string& path);

// Failures of writeArmOnly that are not operating-system errors. The values
// are those the platform's own file errors use, so reports stay comparable.
enum class WriteError {
    fileReadCorruptFile = 259, // the source holds no Apple silicon slice
    fileWriteUnknown = 512,    // an offset or a size of the output does not fit in 32 bits
};
const std::error_category& writeErrorCategory();
std::error_code make_error_code(WriteError error);

// Writes to `destination` a copy of the universal file `source` (described by
// `fat`, as read by fatFile) that keeps only its arm slices: the slice alone as
// a thin file when there is one, else a new fat header with 20-byte records and
// each slice at its alignment (the gaps stay holes). The destination is created
// with mode 0755 (before the umask) or truncated; it is never followed through
// a symbolic link, and it must be a regular file other than the source (else
// EINVAL, with the destination untouched). Returns an empty error code on success; otherwise a POSIX
// error (generic category) or a WriteError. After a failure the destination
// holds whatever was written so far; what becomes of it is the caller's choice.
std::error_code writeArmOnly(const FatFile& fat, const std::string& source, const std::string& destination);
// The same between open files: `source` read at positions, `destination` an
// empty regular file open for writing. Neither is closed.
std::error_code writeArmOnly(const FatFile& fat, int source, int destination);

} // namespace MachO
} // namespace brightnook

template <>
struct std::is_error_code_enum<brightnook::MachO::WriteError> : std::true_type {};

template <>
struct std::hash<brightnook::MachO::Slice> {
    std::size_t operator()(const brightnook::MachO::Slice& slice) const noexcept;
};

template <>
struct std::hash<brightnook::MachO::FatFile> {
    std::size_t operator()(const brightnook::MachO::FatFile& fat) const noexcept;
};
