#!/usr/bin/env bash
# Slimming one application bundle by the administrator road beside the user
# road and beside `cp -a` + `llvm-lipo-14 -thin arm64`, as a user would time
# it: unpinned, the three alternating round by round in one run, on ext4 and on
# XFS with reflink, each a loop-mounted image of its own. Run as root (the
# helper then runs as root, as it would behind the prompt).
# Usage: bench/slim/administrator.sh <build dir> [slice MiB] [rounds]
#
# The bundle is compare.sh's: Contents/MacOS/Bench with two slices of
# <slice MiB> each, plus 320 small files in 16 folders, sealed and signed.
# Before each timed command the bundle is copied afresh (--reflink=never) and
# the volume synced (untimed); each command is timed from its start to its
# end, wall clock, with the original left on the volume on every side.
set -euo pipefail
build=${1:?build dir}
mib=${2:-100}
rounds=${3:-10}
bench=$(realpath "$build/bench/slim/brightnook-slim-bench")
# The helper as the tests build it, which keeps its record where it is told
# (the sandbox) rather than in /var/lib.
helper=$(realpath "$build/tools/slim-helper/brightnook-slim-helper-testing")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/brightnook-slim-admin.XXXXXX)
mounted=()
cleanup() {
  for point in "${mounted[@]}"; do umount "$point" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/make-bundle.sh" "$work" "$mib" "$bench"
master="$work/master/Bench.app"

reset() {
  rm -rf "$1/run"
  mkdir -p "$1/run/Applications" "$1/run/home" "$1/run/Trash" "$1/run/copy"
  cp -a --reflink=never "$master" "$1/run/Applications/"
  sync -f "$1"
}
used() { sync -f "$1"; df -B1 --output=used "$1" | tail -1 | tr -d ' '; }
now() { date +%s%N; }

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
  declare -A command=(
    [user]="$bench slim $app $point/run"
    [administrator]="$bench slim $app $point/run $helper"
    [cp+lipo]="cp -a $app $copy && llvm-lipo-14 -thin arm64 $copy/Contents/MacOS/Bench -output $copy/Contents/MacOS/Bench.thin && mv -f $copy/Contents/MacOS/Bench.thin $copy/Contents/MacOS/Bench"
  )
  echo "== $fs ($(findmnt -no FSTYPE,OPTIONS "$point")), load $(cut -d' ' -f1-3 /proc/loadavg)"

  # The two roads give the same bundle; the new blocks each side takes.
  for side in user administrator cp+lipo; do
    reset "$point"
    before=$(used "$point")
    sh -c "${command[$side]}"
    after=$(used "$point")
    echo "$side: $((after - before)) bytes of new blocks"
    if [ "$side" = user ]; then mv "$app" "$point/user.app"; fi
    if [ "$side" = administrator ]; then
      diff -r "$point/user.app" "$app" && echo "administrator road: same bundle as the user road"
      echo "owners in the installed app: $(find "$app" -printf '%u:%g\n' | sort -u | tr '\n' ' ')"
      rm -rf "$point/user.app"
    fi
  done

  declare -A times=()
  for round in $(seq 1 "$rounds"); do
    for side in user administrator cp+lipo; do
      reset "$point"
      start=$(now)
      sh -c "${command[$side]}" > /dev/null
      times[$side]+="$(( ($(now) - start) / 1000000 )) "
    done
  done
  for side in user administrator cp+lipo; do
    echo "$side (ms, $rounds rounds): ${times[$side]}" |
      awk '{n=0; s=0; min=1e18; max=0; for (i=5; i<=NF; i++) { v=$i; n++; s+=v; ss+=v*v; if (v<min) min=v; if (v>max) max=v }
            m=s/n; printf "%s mean %.0f ± %.0f (%d – %d)\n", $0, m, sqrt(ss/n-m*m), min, max}'
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  unset command times
done
