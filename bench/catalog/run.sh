#!/usr/bin/env bash
# Generates sandboxes of 30 and 300 applications (100 leftover files each) and
# runs the catalog scan over each: warm runs on all cores and on two cores.
# Usage: bench/catalog/run.sh <build folder> [work folder]
set -euo pipefail
build=${1:?build folder}
work=${2:-$(mktemp -d)}
bench="$build/bench/catalog/brightnook-catalog-bench"
for apps in 30 300; do
  root="$work/catalog-$apps"
  [[ -d "$root" ]] || "$bench" --generate "$root" "$apps"
  files=$(find "$root/home/Library" "$root/system/Library" -type f | wc -l)
  "$bench" "$root" >/dev/null  # warm the caches
  for run in 1 2 3; do echo "apps $apps files $files all-cores $("$bench" "$root")"; done
  for run in 1 2 3; do echo "apps $apps files $files two-cores $(taskset -c 0,1 "$bench" "$root")"; done
done
