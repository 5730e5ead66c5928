#!/usr/bin/env bash
# The Duplicates screen in its window on a virtual display (Xvfb 1400 × 900):
#
#   search: from the hero's Search button to the results over the engine's
#           benchmark corpus (compare.sh's, generated on first use as the home
#           folder of a sandbox), beside the engine alone (brightnook-duplicates
#           on the same folder); warm: the corpus is read into the page cache
#           before every run of either. The window cannot show results before
#           1.8 s, so its target is the larger of 1.8 s and the engine's time,
#           plus 10 %.
#   scroll: a list of 50,000 groups scrolled 97 pixels a frame: the time of
#           each frame (scroll and paint the list).
#
#   bench/duplicates/screen.sh <build folder> [sandbox root] [runs]
#
# <build folder> is a Release build. Needs: xvfb-run.
set -euo pipefail
build=${1:?usage: screen.sh <build folder> [sandbox root] [runs]}
box=${2:-${BENCH_SCREEN_BOX:-/var/tmp/brightnook-dupes-box}}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
harness="$build/bench/duplicates/brightnook-duplicates"
bench="$build/bench/duplicates/brightnook-duplicates-screen-bench"
run() { xvfb-run -a -s "-screen 0 1400x900x24" "$bench" "$@" 2>/dev/null; }

mkdir -p "$box/Trash"
[[ -d "$box/home/unique" ]] || GENERATE_ONLY=1 "$here/compare.sh" "$harness" "$box/home"
warm() { find "$box/home" -type f -exec cat {} + >/dev/null; }

for i in $(seq "$runs"); do
  warm
  engine=$("$harness" "$box/home" 2>&1 >/dev/null | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
  warm
  echo "run $i: engine $engine s, window: $(run scan "$box")"
done

for i in $(seq "$runs"); do echo "scroll: $(run scroll 50000 600)"; done
