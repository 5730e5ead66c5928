#!/usr/bin/env bash
# The processor time of the idle window on one screen: starts the app on a
# virtual display (Xvfb, 1400 × 900, 24 bits), by default not pinned to a
# core, lets the window come up at 1160 × 760 with the keyboard focus, brings
# it to the screen asked for and lets that settle, then reads the app's own
# CPU seconds (utime + stime in /proc/<pid>/stat, the X server not counted)
# over the next stretch. Prints one line per run and the median share of one
# core.
#
# Screens:
#   welcome      the Uninstaller's welcome with its orb (after Slim Down and
#                back, so a palette glide runs and settles first)
#   results      the Uninstaller's results over a sandbox of 12 apps
#   celebration  the celebration after uninstalling two of them, once its
#                burst is over (the glitter goes on falling)
#   duplicates   the Duplicates results over a home with 12 files of 12 MB
#                in three copies each, the first group in the inspector
#
# Usage: bench/idle/run.sh <build folder> [screen (welcome)] [runs (5)] [seconds (10)] [core (none)] [screenshot.png]
set -euo pipefail
build=${1:?build folder}
screen=${2:-welcome}
runs=${3:-5}
seconds=${4:-10}
core=${5:-}
shot=${6:-}
app="$build/app/brightnook"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install xvfb xdotool)" >&2; exit 2; }
done
case "$screen" in welcome | results | celebration | duplicates) ;; *) echo "no such screen: $screen" >&2; exit 2 ;; esac

work=$(mktemp -d)
xvfb=
appPid=
cleanup() {
  [[ -n "$appPid" ]] && kill "$appPid" 2>/dev/null && wait "$appPid" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A sandbox of 12 apps, each with a cache and some data (made afresh each run).
sandbox() {
  local root=$1 i b
  rm -rf "$root"
  mkdir -p "$root/home/Library/Caches" "$root/home/Library/Application Support" "$root/system/Library" \
    "$root/Applications" "$root/Trash"
  for i in $(seq -w 1 12); do
    b="$root/Applications/Sample App $i.app"
    mkdir -p "$b/Contents/MacOS" "$root/home/Library/Caches/com.example.sample$i" \
      "$root/home/Library/Application Support/com.example.sample$i"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.sample%s</string><key>CFBundleExecutable</key><string>run</string></dict></plist>\n' \
      "$i" >"$b/Contents/Info.plist"
    head -c $((100000 * 10#$i)) /dev/zero >"$b/Contents/MacOS/run"
    head -c 300000 /dev/zero >"$root/home/Library/Caches/com.example.sample$i/cache.db"
    head -c 50000 /dev/zero >"$root/home/Library/Application Support/com.example.sample$i/data"
    # Three copies each of a file of 12 MB, for the Duplicates.
    if [[ "$screen" == duplicates ]]; then
      mkdir -p "$root/home/Movies" "$root/home/Downloads" "$root/home/Desktop"
      head -c 12000000 /dev/urandom >"$root/home/Movies/clip$i.mov"
      cp "$root/home/Movies/clip$i.mov" "$root/home/Downloads/clip$i.mov"
      cp "$root/home/Movies/clip$i.mov" "$root/home/Desktop/clip$i.mov"
    fi
  done
}

# The server picks a free display number and writes it once it is ready.
exec {displayFd}<> <(:)
Xvfb -displayfd "$displayFd" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 30 -u "$displayFd" number
export DISPLAY=":$number"

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
pin=()
[[ -n "$core" ]] && pin=(taskset -c "$core")

results=()
for run in $(seq 1 "$runs"); do
  # A fresh configuration and sandbox each run: sounds on, nothing remembered.
  mkdir -p "$work/config-$run"
  sandbox "$work/box"
  XDG_CONFIG_HOME="$work/config-$run" BRIGHTNOOK_SANDBOX="$work/box" ALSOFT_DRIVERS=null \
    "${pin[@]}" "$app" >"${BENCH_APP_LOG:-$work/app-$run.log}" 2>&1 &
  appPid=$!
  window=$(xdotool search --sync --onlyvisible --pid "$appPid" --name '^Brightnook$' | head -n1)
  xdotool windowfocus --sync "$window"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  sleep 2
  # Slim Down, then back to the Uninstaller: each row starts a palette glide.
  click 100 173
  sleep 0.5
  click 100 125
  if [[ "$screen" == duplicates ]]; then
    click 100 221 # the Duplicates row
    sleep 1
    click 686 381 # Search, in the orb
    sleep 5       # the search (1.8 s at least), and the results coming in
    click 480 166 # the first group, into the inspector
  elif [[ "$screen" != welcome ]]; then
    sleep 1
    click 686 381 # Scan, in the orb
    sleep 5       # the parade, and the results coming in
  fi
  if [[ "$screen" == celebration ]]; then
    click 257 168 # the check circles of the first two apps
    click 257 219
    sleep 1.5
    click 781 706 # Uninstall, in the action bar
    sleep 1
    xdotool key Return
    sleep 8 # the cleaning show, then the burst and the count-up
  fi
  xdotool mousemove $((X + 700)) $((Y + 30))
  sleep 4
  before=$(cpu "$appPid")
  sleep "$seconds"
  after=$(cpu "$appPid")
  [[ -n "$shot" && $run -eq 1 ]] && import -display "$DISPLAY" -window root "$shot"
  kill "$appPid"
  wait "$appPid" 2>/dev/null || true
  appPid=
  share=$(awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / t / s * 100 }')
  echo "run $run: $(awk -v a="$before" -v b="$after" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }') CPU seconds in $seconds s = $share % of one core"
  results+=("$share")
done
printf '%s\n' "${results[@]}" | sort -n | awk -v s="$screen" '{ v[NR] = $1 } END { printf "%s median: %s %% of one core\n", s, v[int((NR + 1) / 2)] }'
