#!/usr/bin/env bash
# Thinning a large universal file: brightnook-thin-bench beside llvm-lipo -thin arm64.
# Usage: bench/thin/compare.sh <build dir> [slice MiB]
# Builds real executables whose __DATA carries a blob of random bytes (so the
# slices are large), joins them with llvm-lipo -create, checks that both tools
# write the same bytes, then times them with hyperfine (warm cache, all cores
# and two cores).
set -euo pipefail
build=${1:?build dir}
mib=${2:-256}
bench="$build/bench/thin/brightnook-thin-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
ls -l "$work/universal"

"$bench" "$work/universal" "$work/ours"
llvm-lipo-14 -thin arm64 "$work/universal" -output "$work/lipo"
cmp "$work/ours" "$work/lipo" && echo "outputs identical"

hyperfine --warmup 2 --runs 10 \
  -n brightnook "$bench $work/universal $work/ours" \
  -n llvm-lipo "llvm-lipo-14 -thin arm64 $work/universal -output $work/lipo"
hyperfine --warmup 2 --runs 10 \
  -n "brightnook (2 cores)" "taskset -c 0,1 $bench $work/universal $work/ours" \
  -n "llvm-lipo (2 cores)" "taskset -c 0,1 llvm-lipo-14 -thin arm64 $work/universal -output $work/lipo"
for tool in "$bench $work/universal $work/ours" "llvm-lipo-14 -thin arm64 $work/universal -output $work/lipo"; do
  /usr/bin/time -f "peak %M KiB: ${tool%% *}" $tool > /dev/null
done
