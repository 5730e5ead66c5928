#!/usr/bin/env bash
# Builds a large universal file: an x86_64 and an arm64 executable linked by
# ld64.lld-14, each carrying a __DATA section of <MiB> random bytes (so the
# slices are large), joined with llvm-lipo -create into <work>/universal.
# Usage: bench/thin/make-universal.sh <work dir> <slice MiB>
set -euo pipefail
work=${1:?work dir}
mib=${2:?slice MiB}
printf 'int main(void) { return 0; }\n' > "$work/main.c"
printf 'void stub(void) __asm__("dyld_stub_binder");\nvoid stub(void) {}\n' > "$work/stub.c"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/blob"
for arch in x86_64 arm64; do
  clang-14 -target "$arch-apple-macos11" -c "$work/main.c" -o "$work/main-$arch.o"
  clang-14 -target "$arch-apple-macos11" -c "$work/stub.c" -o "$work/stub-$arch.o"
  ld64.lld-14 -arch "$arch" -platform_version macos 11.0 11.0 -dylib -install_name /usr/lib/libSystem.B.dylib \
    "$work/stub-$arch.o" -o "$work/libSystem-$arch.dylib"
  ld64.lld-14 -arch "$arch" -platform_version macos 11.0 11.0 -sectcreate __DATA __blob "$work/blob" \
    "$work/main-$arch.o" "$work/libSystem-$arch.dylib" -o "$work/big-$arch"
done
llvm-lipo-14 -create "$work/big-x86_64" "$work/big-arm64" -output "$work/universal"
rm -f "$work/blob" "$work/big-x86_64" "$work/big-arm64"
