#!/usr/bin/env bash
# Slimming an application bundle from plan to committed (brightnook-slim-bench)
# beside `cp -a` of the bundle followed by `llvm-lipo-14 -thin arm64` of its
# executable, on ext4 and on XFS with reflink, each a loop-mounted image of its
# own so that `df` sees only the bench. Run as root.
# Usage: bench/slim/compare.sh <build dir> [slice MiB] [rounds]
#
# The bundle: Contents/MacOS/Bench is the universal file of
# bench/thin/make-universal.sh (two slices of <slice MiB> each, 210 MB with the
# default 100), plus 320 small files (100 B to 32 KiB) in 16 folders, sealed and
# signed by the harness. Before each timed run the bundle is copied afresh
# (--reflink=never, so it owns its blocks) and the volume synced; the original
# stays on the volume on both sides (ours in the Trash, cp's where it was).
#
# Timed as a user would see it: nothing pinned, the two sides alternating in
# each round (which goes first alternates too), so both meet the same load; each
# run is timed to its end and again to the end of `sync -f` of the volume (the
# flush to disk). The load average is printed with every round.
set -euo pipefail
build=${1:?build dir}
mib=${2:-100}
rounds=${3:-10}
bench=$(realpath "$build/bench/slim/brightnook-slim-bench")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/brightnook-slim.XXXXXX)
mounted=()
cleanup() {
  for point in "${mounted[@]}"; do umount "$point" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/make-bundle.sh" "$work" "$mib" "$bench"
master="$work/master/Bench.app"

# The state before every run: a fresh copy of the bundle, an empty sandbox.
cat > "$work/reset.sh" <<EOF
#!/bin/sh
set -e
rm -rf "\$1/run"
mkdir -p "\$1/run/Applications" "\$1/run/home" "\$1/run/Trash" "\$1/run/copy"
cp -a --reflink=never "$master" "\$1/run/Applications/"
sync -f "\$1"
EOF
chmod +x "$work/reset.sh"

used() { sync -f "$1"; df -B1 --output=used "$1" | tail -1 | tr -d ' '; }

for fs in ext4 xfs; do
  image="$work/$fs.img"
  point="$work/$fs"
  truncate -s 1536M "$image"
  if [ "$fs" = xfs ]; then mkfs.xfs -q -m reflink=1 "$image"; else mkfs.ext4 -q -F "$image"; fi
  mkdir -p "$point"
  if ! mount -o loop "$image" "$point"; then
    echo "== $fs: cannot loop-mount an image here; skipped"
    continue
  fi
  mounted+=("$point")
  app="$point/run/Applications/Bench.app"
  copy="$point/run/copy/Bench.app"
  ours="$bench slim $app $point/run"
  theirs="cp -a $app $copy && llvm-lipo-14 -thin arm64 $copy/Contents/MacOS/Bench -output $copy/Contents/MacOS/Bench.thin && mv -f $copy/Contents/MacOS/Bench.thin $copy/Contents/MacOS/Bench"
  echo "== $fs ($(findmnt -no FSTYPE,OPTIONS "$point"))"

  # Both sides give the same bundle, and the new blocks each one takes.
  "$work/reset.sh" "$point"
  before=$(used "$point")
  $ours
  after=$(used "$point")
  echo "ours: $((after - before)) bytes of new blocks"
  mv "$app" "$point/ours.app"
  "$work/reset.sh" "$point"
  before=$(used "$point")
  sh -c "$theirs"
  after=$(used "$point")
  echo "cp -a + llvm-lipo: $((after - before)) bytes of new blocks"
  diff -r "$point/ours.app" "$copy" && echo "same bundles"
  llvm-lipo-14 -archs "$copy/Contents/MacOS/Bench"
  rm -rf "$point/ours.app"
  if [ "$fs" = xfs ]; then
    "$work/reset.sh" "$point"
    $ours > /dev/null
    echo "thinned executable's extents:"
    xfs_io -r -c "fiemap -v" "$app/Contents/MacOS/Bench" | tail -n +2
  fi

  # Rounds: each side once on a fresh copy, to its end and to the end of the flush.
  : > "$work/$fs.times"
  for round in $(seq "$rounds"); do
    sides=(ours theirs)
    [ $((round % 2)) -eq 0 ] && sides=(theirs ours)
    for side in "${sides[@]}"; do
      "$work/reset.sh" "$point"
      if [ "$side" = ours ]; then command=$ours; else command=$theirs; fi
      start=$(date +%s%N)
      sh -c "$command" > /dev/null
      done_at=$(date +%s%N)
      sync -f "$point"
      flushed=$(date +%s%N)
      echo "$side $(((done_at - start) / 1000)) $(((flushed - start) / 1000))" >> "$work/$fs.times"
    done
    echo "round $round: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  awk -v fs="$fs" '
    { n[$1]++; a[$1] += $2; aa[$1] += $2 * $2; b[$1] += $3; bb[$1] += $3 * $3
      if (!($1 in lo) || $2 < lo[$1]) lo[$1] = $2; if ($2 > hi[$1]) hi[$1] = $2
      if (!($1 in flo) || $3 < flo[$1]) flo[$1] = $3; if ($3 > fhi[$1]) fhi[$1] = $3 }
    function sd(s, ss, k) { v = ss / k - (s / k) ^ 2; return v > 0 ? sqrt(v) : 0 }
    END {
      for (side in n) {
        name = side == "ours" ? "brightnook" : "cp -a + llvm-lipo"
        printf "%s (%s), %d runs: %.0f ms +- %.0f (%.0f - %.0f); with the flush %.0f ms +- %.0f (%.0f - %.0f)\n",
          name, fs, n[side], a[side] / n[side] / 1000, sd(a[side], aa[side], n[side]) / 1000, lo[side] / 1000,
          hi[side] / 1000, b[side] / n[side] / 1000, sd(b[side], bb[side], n[side]) / 1000, flo[side] / 1000,
          fhi[side] / 1000
      }
      printf "cp -a + llvm-lipo / brightnook (%s), means: %.2fx; with the flush %.2fx\n", fs,
        a["theirs"] / n["theirs"] / (a["ours"] / n["ours"]), b["theirs"] / n["theirs"] / (b["ours"] / n["ours"])
    }' "$work/$fs.times"

  "$work/reset.sh" "$point"
  /usr/bin/time -f "peak %M KiB: brightnook-slim-bench" $ours > /dev/null
  "$work/reset.sh" "$point"
  /usr/bin/time -f "peak %M KiB: cp -a" cp -a "$app" "$copy"
  /usr/bin/time -f "peak %M KiB: llvm-lipo-14" llvm-lipo-14 -thin arm64 "$copy/Contents/MacOS/Bench" \
    -output "$copy/Contents/MacOS/Bench.thin"
done
