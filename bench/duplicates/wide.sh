#!/usr/bin/env bash
# Times brightnook-duplicates beside jdupes and rdfind on two generated trees
# where the cost lies in the copies rather than in the bytes:
#
#   pairs: 10,000 pairs of files of 1 MiB + i bytes, one of each pair in each
#          of two folders of 10,000 entries (about 21 GB); 1 MiB floor.
#   small: 200,000 files of 512 to 1,511 bytes in 200 folders of 1,000, every
#          file with one copy in another folder (about 200 MB); floor 0.
#
#   bench/duplicates/wide.sh <harness> [pairs|small] [root]
#
# Trees are generated on first use below root (default $BENCH_WIDE or
# /var/tmp/brightnook-wide). Each tool runs warm (the small tree fits the
# page cache; the pairs tree does not, so its runs read from the disk).
# Needs: jdupes rdfind hyperfine python3.
set -euo pipefail

harness=${1:?usage: wide.sh <harness> [pairs|small] [root]}
which=${2:-small}
root=${3:-${BENCH_WIDE:-/var/tmp/brightnook-wide}}
runs=${BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() {
  echo "generating $root/$1" >&2
  python3 - "$root/$1" "$1" <<'PY'
import os, sys
top, kind = sys.argv[1], sys.argv[2]
pool = os.urandom(64 << 20)
def content(i, size):
    start = (i * 7919) % (len(pool) - size)
    return i.to_bytes(8, "little") + pool[start:start + size - 8]
if kind == "pairs":
    for side in "ab":
        os.makedirs(f"{top}/{side}", exist_ok=True)
    for i in range(10000):
        data = content(i, (1 << 20) + i)
        for side in "ab":
            with open(f"{top}/{side}/f{i}.bin", "wb") as f:
                f.write(data)
else:
    for k in range(200):
        os.makedirs(f"{top}/d{k}", exist_ok=True)
        for i in range(1000):
            with open(f"{top}/d{k}/f{i}.dat", "wb") as f:
                f.write(content((k % 100) * 1000 + i, 512 + i))
PY
  sync
}

[[ -d $root/$which ]] || generate "$which"
tree=$root/$which
min=0
[[ $which == pairs ]] && min=1048576
echo "files: $(find "$tree" -type f | wc -l), $(du -sh --apparent-size "$tree" | cut -f1)"

ours="$harness $tree --min $min"
jd="jdupes -q -r -X size+=:$min $tree"
[[ $min == 0 ]] && jd="jdupes -q -r $tree"
rd="rdfind -minsize $min -dryrun true -outputname $work/rdfind.out $tree"

echo "ours: $($ours | grep -c '^$' || true) groups; jdupes: $($jd | grep -c '^$' || true) groups"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -r "$runs" --style basic -n brightnook "$ours" -n jdupes "$jd" -n rdfind "$rd" 2>&1 |
  grep -E '^(Benchmark|  Time|  Range)'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for k in ours jd; do
  /usr/bin/time -f "$k: %e s, user %U s, system %S s, maxrss=%M KiB" bash -c "${!k} > /dev/null" 2>&1 | tail -1
done
