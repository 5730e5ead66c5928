#!/usr/bin/env bash
# The bundle the slimming benches time: <work>/master/Bench.app, whose
# Contents/MacOS/Bench is the universal file of bench/thin/make-universal.sh
# (two slices of <slice MiB> each), plus 320 small files (100 B to 32 KiB) in
# 16 folders, sealed and signed by the harness.
# Usage: bench/slim/make-bundle.sh <work folder> <slice MiB> <brightnook-slim-bench>
set -euo pipefail
work=${1:?work folder}
mib=${2:?slice MiB}
bench=${3:?brightnook-slim-bench}
here=$(cd "$(dirname "$0")" && pwd)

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
