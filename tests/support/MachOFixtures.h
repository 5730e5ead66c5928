// Mach-O files built at build time (tests/fixtures) by clang-14, ld64.lld-14
// and llvm-lipo-14. Test executables that use them depend on the target
// brightnook-fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

namespace brightnook::test {

// The path of a built fixture (it may be missing when a tool was missing):
//   "arm64"           thin arm64 executable, ad-hoc signed by the linker, absolute install names
//   "arm64e"          the same with its cpu subtype patched to arm64e (0x80000002)
//   "x86_64"          thin x86_64 executable, unsigned, absolute install names
//   "x86_64-signed"   the same, ad-hoc signed by the linker
//   "x86_64-bundled"  thin x86_64 executable that loads @rpath/libHelper.dylib
//   "x86_64-dylib"    thin x86_64 dynamic library (install name @rpath/libHelper.dylib)
//   "arm64-bundle"    thin arm64 loadable bundle
//   "universal"       x86_64 + arm64 (llvm-lipo -create)
//   "universal-arm"   arm64 + arm64e
//   "universal3"      x86_64 + arm64 + arm64e
//   "universal-signed" x86_64-signed + arm64: every slice signed
//   "universal-large" the same with 1.25 MiB more in each slice (worth slimming)
std::string machOFixture(std::string_view name);

// True when the fixture file exists.
bool hasMachOFixture(std::string_view name);

// --- Small builders for headers the tools never write (malformed, 64-bit fat) ---

struct FatRecord {
    std::uint32_t cpuType = 0, cpuSubtype = 0;
    std::uint64_t offset = 0, size = 0;
    std::uint32_t alignment = 0;
};

// A file of `fileSize` bytes: a fat header (32-byte records when `wide`, else
// 20-byte ones) holding `records`, and a thin 64-bit little-endian Mach-O magic
// at each record's offset that lies inside the file. Zeros elsewhere.
std::string fatFileBytes(bool wide, const std::vector<FatRecord>& records, std::size_t fileSize);

// The 32-byte header of a thin 64-bit little-endian x86_64 Mach-O file.
std::string thinIntelHeader(std::uint32_t fileType, std::uint32_t commandCount, std::uint32_t commandBytes);

void appendLittleEndian32(std::string& bytes, std::uint32_t value);
void appendBigEndian32(std::string& bytes, std::uint32_t value);

} // namespace brightnook::test

// Skips the test when a fixture was not built (a tool was missing at build
// time); in CI a missing fixture fails it.
#define BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(var, name)                                         \
    const std::string var = ::brightnook::test::machOFixture(name);                         \
    do {                                                                                    \
        if (!::brightnook::test::hasMachOFixture(name)) {                                   \
            if (::brightnook::test::inCI()) FAIL() << "missing Mach-O fixture: " << (name); \
            GTEST_SKIP() << "missing Mach-O fixture: " << (name);                           \
        }                                                                                   \
    } while (0)
