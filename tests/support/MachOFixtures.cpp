/*
 * Builds paths to the Mach-O fixtures made at build time and checks that each exists, and
 * assembles fat and thin Mach-O header bytes for cases the build tools never produce. Every
 * multi-byte field is written by appendBigEndian32 or appendLittleEndian32, one 32-bit word at a
 * time. fatFileBytes builds the header in its own string. It then stamps thin magics into a
 * zero-filled buffer, lays the header over the front and trims the result to the requested size.
 */
#include "support/MachOFixtures.h"

#include <sys/stat.h>

#include <algorithm>

namespace brightnook::test {

std::string machOFixture(std::string_view name) {
    return std::string(BRIGHTNOOK_FIXTURE_DIR) + "/macho/" + std::string(name);
}

bool hasMachOFixture(std::string_view name) {
    struct stat status {};
    // A folder or other non-regular file at the path counts as missing, as does any failure of
    // stat.
    return ::stat(machOFixture(name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace brightnook::test

namespace brightnook::test {

void appendLittleEndian32(std::string& bytes, std::uint32_t value) {
    // Lowest byte first: 0x01020304 appends 04 03 02 01. The char cast keeps only the low 8 bits
    // of each shifted value.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
}

void appendBigEndian32(std::string& bytes, std::uint32_t value) {
    // Highest byte first: 0x01020304 appends 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
}

std::string fatFileBytes(bool wide, const std::vector<FatRecord>& records, std::size_t fileSize) {
    std::string header;
    appendBigEndian32(header, wide ? 0xCAFEBABF : 0xCAFEBABE);
    appendBigEndian32(header, static_cast<std::uint32_t>(records.size()));
    for (const FatRecord& r : records) {
        appendBigEndian32(header, r.cpuType);
        appendBigEndian32(header, r.cpuSubtype);
        // Wide records are 8 words (32 bytes): offset and size as 64 bits split high word first,
        // then alignment and a zero word. Narrow records are 5 words (20 bytes) and keep only the
        // low 32 bits of offset and size.
        if (wide) {
            appendBigEndian32(header, static_cast<std::uint32_t>(r.offset >> 32));
            appendBigEndian32(header, static_cast<std::uint32_t>(r.offset));
            appendBigEndian32(header, static_cast<std::uint32_t>(r.size >> 32));
            appendBigEndian32(header, static_cast<std::uint32_t>(r.size));
            appendBigEndian32(header, r.alignment);
            appendBigEndian32(header, 0);
        } else {
            appendBigEndian32(header, static_cast<std::uint32_t>(r.offset));
            appendBigEndian32(header, static_cast<std::uint32_t>(r.size));
            appendBigEndian32(header, r.alignment);
        }
    }
    // The buffer is at least as long as the header, so the header can be copied in whole. The
    // resize below may then cut it: a fileSize of 10 keeps only the first 10 header bytes.
    std::string bytes(std::max(fileSize, header.size()), '\0');
    // A magic is stamped only where it misses the header and fits whole. With one narrow record
    // the header is 8+20=28 bytes, so offset 16 is skipped, as is offset 4096 in a 4096-byte file.
    for (const FatRecord& r : records)
        if (r.offset >= header.size() && r.offset + 4 <= bytes.size()) bytes.replace(r.offset, 4, "\xCF\xFA\xED\xFE");
    // The header is written last, so it wins over any magic that overlapped it.
    bytes.replace(0, header.size(), header);
    bytes.resize(fileSize);
    return bytes;
}

std::string thinIntelHeader(std::uint32_t fileType, std::uint32_t commandCount, std::uint32_t commandBytes) {
    // The 4-byte magic plus seven little-endian words makes 32 bytes. The last two words are
    // written as zero.
    std::string header("\xCF\xFA\xED\xFE", 4);
    appendLittleEndian32(header, 0x01000007);
    appendLittleEndian32(header, 3);
    appendLittleEndian32(header, fileType);
    appendLittleEndian32(header, commandCount);
    appendLittleEndian32(header, commandBytes);
    appendLittleEndian32(header, 0);
    appendLittleEndian32(header, 0);
    return header;
}

} // namespace brightnook::test
