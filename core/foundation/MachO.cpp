// The Mach-O reader: fat headers, thin headers and the library load commands
// of Intel executables. Only headers are read, with positioned reads.
#include "core/foundation/MachO.h"

#include "core/foundation/MachOBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brightnook {

namespace {

// The fat header is eight bytes, magic then record count, both big-endian; each record then takes
// 20 bytes with 32-bit offset and size, or 32 bytes with 64-bit ones.
constexpr std::uint32_t fatMagic = 0xCAFEBABE;   // 20-byte records
constexpr std::uint32_t fatMagic64 = 0xCAFEBABF; // 32-byte records
// Caps checked before any record is trusted; at most 16 records of 32 bytes means the record read
// never exceeds 512 bytes.
constexpr std::uint32_t maxFatRecords = 16;
constexpr std::uint32_t maxAlignment = 16;
// Load commands of four mebibytes or more are refused, so one header cannot make the reader
// allocate without bound.
constexpr std::uint32_t maxLoadCommandBytes = 4 * 1024 * 1024;

// A thin Mach-O header's first four bytes read big-endian: 32-bit and 64-bit
// headers in either byte order.
bool isThinMagic(std::uint32_t magic) {
    // Both byte orders match because the magic is always read big-endian: a little-endian file's
    // magic shows up with its bytes reversed.
    return magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE || magic == 0xCFFAEDFE;
}

// The reversed forms mean the header's later fields must be read with littleEndian32.
bool isLittleEndianThinMagic(std::uint32_t magic) { return magic == 0xCEFAEDFE || magic == 0xCFFAEDFE; }

} // namespace

// cpuFamily below parses exactly these three strings back; the trailing return covers a value
// outside the enum.
std::string_view rawValue(CPUFamily family) {
    switch (family) {
        case CPUFamily::arm:
            return "arm";
        case CPUFamily::intel:
            return "intel";
        case CPUFamily::other:
            return "other";
    }
    return "other";
}

std::optional<CPUFamily> cpuFamily(std::string_view raw) {
    if (raw == "arm") return CPUFamily::arm;
    if (raw == "intel") return CPUFamily::intel;
    if (raw == "other") return CPUFamily::other;
    return std::nullopt;
}

// Only the low 24 bits are compared, so a type with bits set in the top byte maps like its plain
// form: 0x0100000C still gives arm.
CPUFamily cpuFamilyOfCPUType(std::uint32_t cpuType) {
    switch (cpuType & 0x00FFFFFF) {
        case 12:
            return CPUFamily::arm;
        case 7:
            return CPUFamily::intel;
        default:
            return CPUFamily::other;
    }
}

namespace MachO {

using machoio::bigEndian32;
using machoio::littleEndian32;

std::vector<Slice> FatFile::armSlices() const {
    std::vector<Slice> result;
    for (const Slice& slice : slices)
        if (slice.family() == CPUFamily::arm) result.push_back(slice);
    return result;
}

std::uint64_t FatFile::intelBytes() const {
    std::uint64_t total = 0;
    for (const Slice& slice : slices)
        if (slice.family() == CPUFamily::intel) total += slice.size;
    return total;
}

// True only when some arm slice exists and the intel slices hold at least one byte, so an
// intel-only file is never offered.
bool FatFile::canDropIntel() const { return !armSlices().empty() && intelBytes() != 0; }

// Any failed check discards the whole file, so a returned FatFile has 1 to 16 slices, each lying
// inside the file and starting with a thin magic.
std::optional<FatFile> fatFile(int fd) {
    std::uint64_t fileSize = 0;
    if (!machoio::isRegularFile(fd, &fileSize)) return std::nullopt;
    if (fileSize < 8) return std::nullopt;

    const auto header = machoio::readExactly(fd, 8, 0);
    if (!header) return std::nullopt;
    const std::uint32_t magic = bigEndian32(*header, 0);
    if (magic != fatMagic && magic != fatMagic64) return std::nullopt;
    const std::uint32_t count = bigEndian32(*header, 4);
    if (count < 1 || count > maxFatRecords) return std::nullopt;

    const std::size_t recordSize = magic == fatMagic64 ? 32 : 20;
    const auto records = machoio::readExactly(fd, count * recordSize, 8);
    if (!records) return std::nullopt;

    FatFile fat;
    fat.fileSize = fileSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = i * recordSize;
        Slice slice;
        if (magic == fatMagic64) {
            slice.offset = machoio::bigEndian64(*records, at + 8);
            slice.size = machoio::bigEndian64(*records, at + 16);
            slice.alignment = bigEndian32(*records, at + 24);
        } else {
            slice.offset = bigEndian32(*records, at + 8);
            slice.size = bigEndian32(*records, at + 12);
            slice.alignment = bigEndian32(*records, at + 16);
        }
        // Checked first so the sum on the next line cannot wrap: an offset near UINT64_MAX plus
        // size 16 would wrap to a small value and pass.
        if (slice.offset > UINT64_MAX - slice.size) return std::nullopt;
        if (slice.offset + slice.size > fileSize) return std::nullopt;
        if (slice.alignment > maxAlignment) return std::nullopt;
        // A slice needs at least four bytes for the magic read just below.
        if (slice.size < 4) return std::nullopt;
        const auto sliceMagic = machoio::readExactly(fd, 4, slice.offset);
        if (!sliceMagic || !isThinMagic(bigEndian32(*sliceMagic, 0))) return std::nullopt;
        slice.cpuType = bigEndian32(*records, at);
        slice.cpuSubtype = bigEndian32(*records, at + 4);
        fat.slices.push_back(slice);
    }
    return fat;
}

std::optional<FatFile> fatFile(const std::string& path) {
    const platform::OpenFile file(path);
    if (file.fd() < 0) return std::nullopt;
    return fatFile(file.fd());
}

// A fat file answers with its slices' families; otherwise a thin header gives its single family,
// and an unreadable or unknown file gives an empty set.
std::set<CPUFamily> families(const std::string& path) {
    const platform::OpenFile file(path);
    if (file.fd() < 0) return {};
    if (const auto fat = fatFile(file.fd())) {
        std::set<CPUFamily> result;
        for (const Slice& slice : fat->slices) result.insert(slice.family());
        return result;
    }
    // fatFile already refused anything that is not a regular file.
    if (!machoio::isRegularFile(file.fd(), nullptr)) return {};
    const auto header = machoio::readExactly(file.fd(), 8, 0);
    if (!header) return {};
    const std::uint32_t magic = bigEndian32(*header, 0);
    if (!isThinMagic(magic)) return {};
    // The CPU type sits at byte 4, in the byte order the magic shows.
    const std::uint32_t cpuType = isLittleEndianThinMagic(magic) ? littleEndian32(*header, 4) : bigEndian32(*header, 4);
    return {cpuFamilyOfCPUType(cpuType)};
}

bool isIntelProgramUsingBundledLibraries(const std::string& path) {
    const platform::OpenFile file(path);
    if (file.fd() < 0 || !machoio::isRegularFile(file.fd(), nullptr)) return false;
    const auto header = machoio::readExactly(file.fd(), 32, 0);
    if (!header) return false;
    const std::string& h = *header;
    if (bigEndian32(h, 0) != 0xCFFAEDFE) return false;
    // Bytes 4 to 6 are the low three bytes of the little-endian CPU type, so 7 matches intel while
    // byte 7 is left unchecked.
    if (h[4] != 7 || h[5] != 0 || h[6] != 0) return false;
    // Read big-endian, 0x02000000 is the little-endian file-type value 2.
    if (bigEndian32(h, 12) != 0x02000000) return false;

    const std::uint32_t commandCount = littleEndian32(h, 16);
    const std::uint32_t commandBytes = littleEndian32(h, 20);
    if (commandBytes >= maxLoadCommandBytes) return false;
    const auto commands = machoio::readExactly(file.fd(), commandBytes, 32);
    if (!commands) return false;
    if (commandCount == 0) return false;

    const std::string& c = *commands;
    std::uint64_t position = 0;
    for (std::uint32_t step = 0; step < commandCount; ++step) {
        // position never passes c.size(), since the check below keeps it inside, so this cannot
        // wrap; 12 bytes cover the code, size and name offset read here.
        if (c.size() - position < 12) return false;
        const std::uint32_t code = littleEndian32(c, position);
        const std::uint32_t size = littleEndian32(c, position + 4);
        // Without this, a size of zero would loop on the same command.
        if (size < 8) return false;
        if (position + size > c.size()) return false;
        const bool loadsLibrary =
            code == 0xC || code == 0x20 || code == 0x80000018 || code == 0x8000001F || code == 0x80000023;
        if (loadsLibrary) {
            // The name offset counts from the command's start; an offset past the end is skipped
            // rather than read, and only the first byte is compared.
            const std::uint64_t name = position + littleEndian32(c, position + 8);
            if (name < c.size() && c[name] == '@') return true;
        }
        position += size;
    }
    return false;
}

} // namespace MachO
} // namespace brightnook

// Each field is folded into the seed in turn with shifts, so the same values in another field
// order would hash differently.
std::size_t std::hash<brightnook::MachO::Slice>::operator()(const brightnook::MachO::Slice& slice) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::uint64_t value) {
        seed ^= std::hash<std::uint64_t>{}(value) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    };
    mix(slice.cpuType);
    mix(slice.cpuSubtype);
    mix(slice.offset);
    mix(slice.size);
    mix(slice.alignment);
    return seed;
}

// Starts from the file size and folds in each slice's hash in order, so reordered slices give
// another hash.
std::size_t std::hash<brightnook::MachO::FatFile>::operator()(const brightnook::MachO::FatFile& fat) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(fat.fileSize);
    for (const auto& slice : fat.slices)
        seed ^= std::hash<brightnook::MachO::Slice>{}(slice) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    return seed;
}
