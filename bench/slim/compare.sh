#!/usr/bin/env bash
# Slimming an application bundle from plan to committed (brightnook-slim-bench)
# beside `cp -a` of the bundle followed by `llvm-lipo-14 -thin arm64` of its
# executable, on ext4 and on XFS with reflink, each a loop-mounted image of its
# own so that `df` sees only the bench. Run as root.
# Usage: bench/slim/compare.sh <build dir> [slice MiB] [runs]
#
# The bundle: Contents/MacOS/Bench is the universal file of
# bench/thin/make-universal.sh (two slices of <slice MiB> each, 210 MB with the
# default 100), plus 320 small files (100 B to 32 KiB) in 16 folders, sealed and
# signed by the harness. Before each timed run the bundle is copied afresh
# (--reflink=never, so it owns its blocks) and the volume synced; the original
# stays on the volume on both sides (ours in the Trash, cp's where it was).
set -euo pipefail
build=${1:?build dir}
mib=${2:-100}
runs=${3:-10}
bench=$(realpath "$build/bench/slim/brightnook-slim-bench")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/brightnook-slim.XXXXXX)
mounted=()
cleanup() {
  for point in "${mounted[@]}"; do umount "$point" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/../thin/make-universal.sh" "$work" "$mib"
master="$work/master/Bench.app"
mkdir -p "$master/Contents/MacOS"
mv "$work/universal" "$master/Contents/MacOS/Bench"
cat > "$master/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.bench</string>
  <key>CFBundleExecutable</key><string>Bench</string>
</dict>
</plist>
PLIST
for folder in $(seq 1 16); do
  dir="$master/Contents/Resources/part-$folder"
  mkdir -p "$dir"
  for i in $(seq 1 20); do
    case $((i % 4)) in 0) ext=png ;; 1) ext=strings ;; 2) ext=dat ;; *) ext=js ;; esac
    head -c $(((folder * 7919 + i * 104729) % 32668 + 100)) /dev/urandom > "$dir/item-$i.$ext"
  done
done
"$bench" seal "$master"
ls -l "$master/Contents/MacOS/Bench"
echo "bundle: $(find "$master" -type f | wc -l) files, $(du -sb "$master" | cut -f1) bytes"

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

  hyperfine --runs "$runs" --prepare "$work/reset.sh $point" \
    -n "brightnook ($fs)" "$ours" -n "cp -a + llvm-lipo ($fs)" "$theirs"

  "$work/reset.sh" "$point"
  /usr/bin/time -f "peak %M KiB: brightnook-slim-bench" $ours > /dev/null
  "$work/reset.sh" "$point"
  /usr/bin/time -f "peak %M KiB: cp -a" cp -a "$app" "$copy"
  /usr/bin/time -f "peak %M KiB: llvm-lipo-14" llvm-lipo-14 -thin arm64 "$copy/Contents/MacOS/Bench" \
    -output "$copy/Contents/MacOS/Bench.thin"
done
