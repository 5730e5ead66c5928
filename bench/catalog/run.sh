#!/usr/bin/env bash
# Generates sandboxes of 30 and 300 applications (100 leftover files each) and
# runs the catalog scan over each, warm, as a user runs it: nothing pinned, the
# load average printed with every run.
# Usage: bench/catalog/run.sh <build folder> [work folder] [runs]
set -euo pipefail
build=${1:?build folder}
work=${2:-$(mktemp -d)}
runs=${3:-5}
bench="$build/bench/catalog/brightnook-catalog-bench"
for apps in 30 300; do
  root="$work/catalog-$apps"
  [[ -d "$root" ]] || "$bench" --generate "$root" "$apps"
  files=$(find "$root/home/Library" "$root/system/Library" -type f | wc -l)
  "$bench" "$root" >/dev/null  # warm the caches
  for run in $(seq "$runs"); do
    echo "apps $apps files $files load $(cut -d' ' -f1-3 /proc/loadavg): $("$bench" "$root")"
  done
done
