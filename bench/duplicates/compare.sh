#!/usr/bin/env bash
# Runs brightnook-duplicates beside jdupes, rmlint, rdfind and fdupes on one
# generated corpus: first checks that every tool finds the same groups (by
# inode), then times warm and cold runs on all cores and on two.
#
#   bench/duplicates/compare.sh <harness> [corpus]
#
# <harness> is a Release build of brightnook-duplicates. The corpus (default
# $BENCH_CORPUS or /var/tmp/brightnook-dupes) is generated on first use: about
# 3.5 GiB in 1,800 files from 1 MiB to 64 MiB, copies (2 to 5 of a content), decoys
# of the same size differing in head, tail or middle, hard links, and files
# of 1,048,575 and 1,048,576 bytes. Copies are made with --reflink=never.
# GENERATE_ONLY=1 makes the corpus and stops.
# Needs: jdupes rmlint rdfind fdupes hyperfine (scripts/install-deps --bench),
# GNU time, dd, taskset.
set -euo pipefail

harness=${1:?usage: compare.sh <harness> [corpus]}
corpus=${2:-${BENCH_CORPUS:-/var/tmp/brightnook-dupes}}
runs=${BENCH_RUNS:-3}
min=1048576
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Flips one byte of a file in place.
flip() {
  local byte
  byte=$(dd if="$1" bs=1 skip="$2" count=1 status=none | od -An -tu1 | tr -d ' ')
  printf "\\$(printf '%03o' $(( (byte + 1) % 256 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

generate() {
  echo "generating $corpus" >&2
  mkdir -p "$corpus"/{unique,copies1,copies2,copies3,copies4,decoys,links,edge}
  local i size n
  for i in $(seq 0 999); do
    # Mostly 1 to 2 MiB, every 60th file 32 to 64 MiB.
    if (( i % 60 == 33 )); then size=$(( (32 + (i * 7) % 33) * 1048576 + i ))
    else size=$(( 1048576 + (i * 104729) % 1048576 )); fi
    head -c "$size" /dev/urandom > "$corpus/unique/f$i.bin"
    # One copy of every third large file.
    if (( i % 180 == 33 )); then cp --reflink=never "$corpus/unique/f$i.bin" "$corpus/copies1/f$i.bin"; fi
    # 2 to 5 copies in all of every sixth file.
    if (( i % 6 == 0 )); then
      for n in $(seq 1 $(( 1 + (i / 6) % 4 ))); do
        cp --reflink=never "$corpus/unique/f$i.bin" "$corpus/copies$n/f$i.bin"
      done
    fi
    # Three decoys of every tenth file: one byte off in the head, the tail, the middle.
    if (( i % 10 == 0 )); then
      for where in head tail middle; do
        cp --reflink=never "$corpus/unique/f$i.bin" "$corpus/decoys/f$i-$where.bin"
      done
      flip "$corpus/decoys/f$i-head.bin" 0
      flip "$corpus/decoys/f$i-tail.bin" $(( size - 1 ))
      flip "$corpus/decoys/f$i-middle.bin" $(( size / 2 ))
    fi
    # Hard links are one file, not copies.
    if (( i % 20 == 5 )); then ln "$corpus/unique/f$i.bin" "$corpus/links/f$i.bin"; fi
  done
  # Just below and at the 1 MiB floor: pairs of each.
  for i in $(seq 0 9); do
    head -c 1048575 /dev/urandom > "$corpus/edge/below$i-a"
    cp --reflink=never "$corpus/edge/below$i-a" "$corpus/edge/below$i-b"
    head -c 1048576 /dev/urandom > "$corpus/edge/at$i-a"
    cp --reflink=never "$corpus/edge/at$i-a" "$corpus/edge/at$i-b"
  done
  sync
}
[[ -d $corpus/unique ]] || generate
# GENERATE_ONLY=1: make the corpus and stop (the screen bench searches it too).
[[ -n "${GENERATE_ONLY:-}" ]] && exit 0
du -sh --apparent-size "$corpus"
echo "files: $(find "$corpus" -type f | wc -l)"

# Groups in the fdupes form (paths, blank line between groups) -> one line per
# group of two or more distinct inodes, the inodes sorted, the lines sorted.
by_inode() {
  python3 -c '
import os, sys
groups, current = [], set()
for line in open(sys.argv[1], encoding="utf-8", errors="surrogateescape"):
    line = line.rstrip("\n")
    if not line:
        groups.append(current); current = set(); continue
    current.add(os.lstat(line).st_ino)
groups.append(current)
print("\n".join(sorted(" ".join(map(str, sorted(g))) for g in groups if len(g) >= 2)))
' "$1"
}

ours="$harness $corpus --min $min"
jd="jdupes -q -r -X size+=:$min $corpus"
rm_="rmlint -T df -L --size $min -o fdupes:$work/rmlint.out $corpus"
rd="rdfind -minsize $min -dryrun true -outputname $work/rdfind.out $corpus"
fd="fdupes -q -r -G $min $corpus"

echo "## groups"
$ours > "$work/ours.out"
$jd > "$work/jdupes.out"
$rm_ > /dev/null
$fd > "$work/fdupes.out"
$rd > /dev/null
# rdfind's results: "duplicate" lines follow their "first" line.
awk '/^#/ { next } $1 == "DUPTYPE_FIRST_OCCURRENCE" && n { print "" }
     $1 ~ /^DUPTYPE/ { n = 1; $1 = $2 = $3 = $4 = $5 = $6 = $7 = ""; sub(/^ +/, ""); print }' \
  "$work/rdfind.out" > "$work/rdfind.groups"
by_inode "$work/ours.out" > "$work/ours.ino"
echo "ours: $(wc -l < "$work/ours.ino") groups"
for tool in jdupes fdupes; do
  by_inode "$work/$tool.out" > "$work/$tool.ino"
done
by_inode "$work/rmlint.out" > "$work/rmlint.ino"
by_inode "$work/rdfind.groups" > "$work/rdfind.ino"
for tool in jdupes rmlint rdfind fdupes; do
  if cmp -s "$work/ours.ino" "$work/$tool.ino"; then echo "$tool: same groups"
  else echo "$tool: DIFFERENT ($(wc -l < "$work/$tool.ino") groups)"; diff "$work/ours.ino" "$work/$tool.ino" | head -5; fi
done

warm="find $corpus -type f -exec cat {} + > /dev/null"
cold="find $corpus -type f -exec dd iflag=nocache count=0 status=none if={} \\;"
names=(brightnook jdupes rmlint rdfind fdupes)
commands=("$ours" "$jd" "$rm_" "$rd" "$fd")

for cores in all two; do
  prefix=""
  [[ $cores == two ]] && prefix="taskset -c 0,1 "
  args=()
  for k in "${!names[@]}"; do args+=(-n "${names[k]}" "$prefix${commands[k]}"); done
  echo "## warm, $cores cores"
  hyperfine -r "$runs" --style basic --prepare "$warm" "${args[@]}" 2>&1 | grep -E '^(Benchmark|  Time)'
  echo "## cold, $cores cores"
  hyperfine -r "$runs" --style basic --prepare "$cold" "${args[@]}" 2>&1 | grep -E '^(Benchmark|  Time)'
done

echo "## cold: blocks read (512 B) and peak memory (KiB)"
for prefix in "" "taskset -c 0,1 "; do
  for k in "${!names[@]}"; do
    bash -c "$cold"
    /usr/bin/time -f "${prefix}${names[k]}: read=%I blocks maxrss=%M KiB" \
      bash -c "$prefix${commands[k]} > /dev/null 2>&1" 2>&1 | tail -1
  done
done
