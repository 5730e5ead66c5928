#!/usr/bin/env bash
# The squarified treemap and the Disk Map's drawing.
# Usage: bench/treemap/compare.sh <build dir> [folder] [runs] [rounds]
#  1. Treemap::squarify of 1,000,000 heavy-tailed sizes, largest first, into
#     1920 x 1080 (brightnook-squarify-bench), beside d3-hierarchy's
#     treemapSquarify.ratio(1) under Node (installed with npm into a temporary
#     folder): the rectangles must equal d3's within 1e-6, then both are timed
#     (d3 after 10 warm-up calls), medians of <runs> calls. As a user runs
#     them: nothing pinned, the two alternating in <rounds> rounds (which goes
#     first alternates too), the load average printed with every round.
#  2. The layout and render of the walked folder (default /usr) at 1160 x 760
#     points, pixel ratios 1 and 2 (brightnook-map-bench), with the peak memory
#     of the whole process.
# PIN=<cpu> pins every program to that core (taskset), as earlier figures were.
set -euo pipefail
build=${1:?build dir}
folder=${2:-/usr}
runs=${3:-30}
rounds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=()
[[ -n "${PIN:-}" ]] && pin=(taskset -c "$PIN")

echo "== squarify (${PIN:+pinned to core $PIN}${PIN:-unpinned})"
(cd "$work" && npm install --silent --no-audit --no-fund d3-hierarchy > /dev/null)
echo "d3-hierarchy $(node -p "require('$work/node_modules/d3-hierarchy/package.json').version"), node $(node --version)"
cp "$here/d3-squarify.mjs" "$work/"
ours() { "${pin[@]}" "$build/bench/treemap/brightnook-squarify-bench" "$work/values" "$work/rects" "$runs" | tail -1; }
theirs() { "${pin[@]}" node "$work/d3-squarify.mjs" "$work/values" "$work/rects" "$runs" 10 | tail -1; }
ours > /dev/null # writes the values and our rectangles for d3 to check
"${pin[@]}" node "$work/d3-squarify.mjs" "$work/values" "$work/rects" 1 0 | head -1
for round in $(seq "$rounds"); do
  echo "round $round: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if ((round % 2)); then
    a=$(ours); b=$(theirs)
  else
    b=$(theirs); a=$(ours)
  fi
  echo "  $a"
  echo "  $b"
  awk -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, " "); split(b, y, " "); printf "  d3 median / ours: %.1fx\n", y[3] / x[3] }'
done

echo "== map of $folder"
QT_QPA_PLATFORM=offscreen /usr/bin/time -f "peak %M KiB" \
  "${pin[@]}" "$build/bench/treemap/brightnook-map-bench" "$folder" "$runs"
