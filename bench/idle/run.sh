#!/usr/bin/env bash
# The processor time of the idle, animating window: starts the app on a
# virtual display (Xvfb, 1400 × 900, 24 bits) pinned to one core, lets the
# window come up at 1160 × 760, clicks two sidebar rows so a palette glide
# runs and settles, then reads the app's own CPU seconds (utime + stime in
# /proc/<pid>/stat) over the next stretch. Prints one line per run and the
# median share of one core.
# Usage: bench/idle/run.sh <build folder> [runs (5)] [seconds (10)] [core (0)] [screenshot.png]
set -euo pipefail
build=${1:?build folder}
runs=${2:-5}
seconds=${3:-10}
core=${4:-0}
shot=${5:-}
app="$build/app/brightnook"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install xvfb xdotool)" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb=
appPid=
cleanup() {
  [[ -n "$appPid" ]] && kill "$appPid" 2>/dev/null && wait "$appPid" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number and writes it once it is ready.
exec {displayFd}<> <(:)
Xvfb -displayfd "$displayFd" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 30 -u "$displayFd" number
export DISPLAY=":$number"

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

results=()
for run in $(seq 1 "$runs"); do
  # A fresh configuration each run: sounds on, nothing remembered.
  mkdir -p "$work/config-$run"
  XDG_CONFIG_HOME="$work/config-$run" ALSOFT_DRIVERS=null taskset -c "$core" "$app" >"$work/app-$run.log" 2>&1 &
  appPid=$!
  window=$(xdotool search --sync --onlyvisible --pid "$appPid" --name '^Brightnook$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  sleep 2
  # Slim Down, then back to the Uninstaller: each row starts a palette glide.
  xdotool mousemove $((X + 100)) $((Y + 173)) click 1
  sleep 0.5
  xdotool mousemove $((X + 100)) $((Y + 125)) click 1
  xdotool mousemove $((X + 700)) $((Y + 400))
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
printf '%s\n' "${results[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "median: %s %% of one core\n", v[int((NR + 1) / 2)] }'
