#!/usr/bin/env bash
# Runs the walker harness beside du, ncdu and gdu on the same trees.
#
#   bench/walk/compare.sh <harness> [tree...]
#
# <harness> is a Release build of brightnook-walk-bench. Without trees it
# walks /usr and a generated tree of > 1 million entries at $BENCH_TREE
# (default /var/tmp/brightnook-walk-tree, generated on first use).
# Needs: hyperfine gdu ncdu (scripts/install-deps --bench), GNU time, find.
# Cold runs drop the page cache and need root.
set -euo pipefail

harness=${1:?usage: compare.sh <harness> [tree...]}
shift
tree=${BENCH_TREE:-/var/tmp/brightnook-walk-tree}
runs=${BENCH_RUNS:-5}
if [[ $# -eq 0 ]]; then
  [[ -d $tree ]] || "$harness" --generate "$tree"
  set -- /usr "$tree"
fi

# find's count: every non-folder once per link, its blocks once per inode.
oracle() {
  find "$1" -xdev ! -type d -printf '%i %n %b\n' |
    awk '{ n++; if ($2 < 2 || !seen[$1]++) b += $3 * 512 } END { printf "files=%d bytes=%.0f\n", n, b }'
}

drop='sync; echo 3 > /proc/sys/vm/drop_caches'

for dir in "$@"; do
  echo "## $dir"
  ours=$("$harness" "$dir")
  expected=$(oracle "$dir")
  echo "walker: $ours"
  echo "find:   $expected"
  if [[ ${ours% nodes=*} != "$expected" ]]; then
    echo "totals disagree with find; not timing $dir" >&2
    continue
  fi

  peers=(-n walker "$harness $dir"
         -n du "du -sx $dir"
         -n ncdu "ncdu -x -o /dev/null $dir"
         -n gdu "gdu -n -p -x $dir")
  two=(-n walker "taskset -c 0,1 $harness $dir"
       -n du "taskset -c 0,1 du -sx $dir"
       -n ncdu "taskset -c 0,1 ncdu -x -o /dev/null $dir"
       -n gdu "taskset -c 0,1 gdu -n -p -x $dir")

  echo "### warm, all cores"
  hyperfine -N -w 1 -r "$runs" --style basic "${peers[@]}" 2>&1 | grep -E '^(Benchmark|  Time)'
  echo "### warm, two cores"
  hyperfine -N -w 1 -r "$runs" --style basic "${two[@]}" 2>&1 | grep -E '^(Benchmark|  Time)'
  if [[ $(id -u) -eq 0 ]]; then
    echo "### cold, all cores"
    hyperfine -r 3 --style basic --prepare "$drop" \
      -n walker "$harness $dir" -n gdu "gdu -n -p -x $dir" 2>&1 | grep -E '^(Benchmark|  Time)'
  fi

  echo "### peak memory (max resident set, KiB)"
  rss() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
  echo "walker: $(rss "$harness" "$dir")"
  echo "gdu:    $(rss gdu -n -p -x "$dir")"
  echo "du:     $(rss du -sx "$dir")"
  # ncdu holds the tree only in its browser, which needs a terminal: scan in a
  # pseudo-terminal, leave the browser with "q" once the scan is surely done.
  scan=$( { /usr/bin/time -f '%e' ncdu -x -o /dev/null "$dir" >/dev/null; } 2>&1 | tail -1)
  wait_s=$(awk -v s="$scan" 'BEGIN { printf "%d", s * 3 + 3 }')
  ncdu_rss=$( { (sleep "$wait_s"; printf q) | /usr/bin/time -f '%M' script -qfec "ncdu -x $dir" /dev/null >/dev/null; } 2>&1 | tail -1)
  echo "ncdu (browser holding the tree): $ncdu_rss"
done
