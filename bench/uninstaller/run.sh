#!/usr/bin/env bash
# The Uninstaller in its window on a virtual display: from the Scan button to
# the results over the catalog bench's 300-app sandbox (warm, all cores), and
# the inspector opening an app with 5,000 leftovers (crash reports of one app).
# Nothing pinned; the load average is printed with every run.
# Usage: bench/uninstaller/run.sh <build folder> [work folder] [runs]
set -euo pipefail
build=${1:?build folder}
work=${2:-$(mktemp -d)}
runs=${3:-7}
catalog="$build/bench/catalog/brightnook-catalog-bench"
bench="$build/bench/uninstaller/brightnook-uninstaller-bench"
run() { xvfb-run -a -s "-screen 0 1400x900x24" "$bench" "$@" 2>/dev/null; }

apps="$work/uninstaller-300"
[[ -d "$apps" ]] || "$catalog" --generate "$apps" 300
run scan "$apps" >/dev/null  # warm the caches
for i in $(seq "$runs"); do echo "300 apps, load $(cut -d' ' -f1-3 /proc/loadavg): $(run scan "$apps")"; done

big="$work/uninstaller-5000"
if [[ ! -d "$big" ]]; then
  "$catalog" --generate "$big" 1
  reports="$big/home/Library/Logs/DiagnosticReports"
  mkdir -p "$reports"
  for k in $(seq 0 4999); do
    printf -v name 'App0-2024-%02d-%02d-%06d.ips' $((1 + k % 12)) $((1 + k % 28)) "$k"
    head -c $((100 + k % 900)) /dev/zero > "$reports/$name"
  done
fi
run inspect "$big" >/dev/null
for i in $(seq "$runs"); do echo "5,000 leftovers, load $(cut -d' ' -f1-3 /proc/loadavg): $(run inspect "$big")"; done
