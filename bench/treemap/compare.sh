#!/usr/bin/env bash
# The squarified treemap and the Disk Map's drawing.
# Usage: bench/treemap/compare.sh <build dir> [folder] [runs]
#  1. Treemap::squarify of 1,000,000 heavy-tailed sizes, largest first, into
#     1920 x 1080 (brightnook-squarify-bench), beside d3-hierarchy's
#     treemapSquarify.ratio(1) under Node (installed with npm into a temporary
#     folder): the rectangles must equal d3's within 1e-6, then both are timed
#     (d3 after 10 warm-up calls), medians of 30 runs, pinned to one core.
#  2. The layout and render of the walked folder (default /usr) at 1160 x 760
#     points, pixel ratios 1 and 2 (brightnook-map-bench), on one core
#     (taskset -c 3), with the peak memory of the whole process.
set -euo pipefail
build=${1:?build dir}
folder=${2:-/usr}
runs=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== squarify"
(cd "$work" && npm install --silent --no-audit --no-fund d3-hierarchy > /dev/null)
echo "d3-hierarchy $(node -p "require('$work/node_modules/d3-hierarchy/package.json').version"), node $(node --version)"
cp "$here/d3-squarify.mjs" "$work/"
taskset -c 3 "$build/bench/treemap/brightnook-squarify-bench" "$work/values" "$work/rects" "$runs"
taskset -c 3 node "$work/d3-squarify.mjs" "$work/values" "$work/rects" "$runs" 10

echo "== map of $folder"
QT_QPA_PLATFORM=offscreen /usr/bin/time -f "peak %M KiB" \
  taskset -c 3 "$build/bench/treemap/brightnook-map-bench" "$folder" "$runs"
