#!/usr/bin/env bash
# Thinning a large universal file: brightnook-thin-bench beside llvm-lipo -thin arm64.
# Usage: bench/thin/compare.sh <build dir> [slice MiB]
# Builds the universal file with make-universal.sh, checks that both tools
# write the same bytes, then times them with hyperfine (warm cache, all cores
# and two cores).
set -euo pipefail
build=${1:?build dir}
mib=${2:-256}
bench="$build/bench/thin/brightnook-thin-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$(dirname "$0")/make-universal.sh" "$work" "$mib"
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
