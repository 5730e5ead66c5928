// Mach-O files built at build time (tests/fixtures) by clang-14, ld64.lld-14
// and llvm-lipo-14. Test executables that use them depend on the target
// brightnook-fixtures.
#pragma once

#include <string>
#include <string_view>

#include "support/TestSupport.h"

namespace brightnook::test {

// The path of a built fixture (it may be missing when a tool was missing):
//   "arm64"           thin arm64 executable, ad-hoc signed by the linker, absolute install names
//   "arm64e"          the same with its cpu subtype patched to arm64e (0x80000002)
//   "x86_64"          thin x86_64 executable, unsigned, absolute install names
//   "x86_64-bundled"  thin x86_64 executable that loads @rpath/libHelper.dylib
//   "x86_64-dylib"    thin x86_64 dynamic library (install name @rpath/libHelper.dylib)
//   "arm64-bundle"    thin arm64 loadable bundle
//   "universal"       x86_64 + arm64 (llvm-lipo -create)
//   "universal-arm"   arm64 + arm64e
//   "universal3"      x86_64 + arm64 + arm64e
std::string machOFixture(std::string_view name);

// True when the fixture file exists.
bool hasMachOFixture(std::string_view name);

} // namespace brightnook::test

// Skips the test when a fixture was not built (a tool was missing at build
// time); in CI a missing fixture fails it.
#define BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(var, name)                                          \
    const std::string var = ::brightnook::test::machOFixture(name);                          \
    do {                                                                                     \
        if (!::brightnook::test::hasMachOFixture(name)) {                                    \
            if (::brightnook::test::inCI()) FAIL() << "missing Mach-O fixture: " << (name);  \
            GTEST_SKIP() << "missing Mach-O fixture: " << (name);                            \
        }                                                                                    \
    } while (0)
