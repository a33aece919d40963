#!/usr/bin/env bash
# Duplicate-detection benchmark: the sparse fingerprint of 200 sparse 4 GiB files (truncate
# plus a few written blocks) through build/bench/dupes_driver, against sha1sum of the same
# three 1 MiB blocks per file (read with dd) in the same run. Prints files per second of each,
# our bytes read per file (goal: at most 3 MiB, whatever the file size) and the ratio.
#
#   bench/dupes/run.sh [build-dir] [rounds]       (rounds: default 3; medians are reported)
# env: DUPES_FILES=200  DUPES_SIZE=4G
# Files live in a fresh folder under $TMPDIR (sparse: a few MiB on disk); removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
rounds=${2:-3}
driver="$build/bench/dupes_driver"
[ -x "$driver" ] || { echo "no driver at $driver (build the tree first)" >&2; exit 1; }
for tool in sha1sum dd truncate; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }; done

files=${DUPES_FILES:-200}
size=${DUPES_SIZE:-4G}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-dupes-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

block=1048576
for ((i = 0; i < files; i++)); do
  f="$work/f$i.mkv"
  truncate -s "$size" "$f"
  # A few real blocks: the start, one in the middle, the end, and one nobody samples.
  for at in 0 $(( $(stat -c %s "$f") / 2 )) $(( $(stat -c %s "$f") - 4096 )) 123456789; do
    printf 'block %d of file %d' "$at" "$i" | dd of="$f" bs=1 seek="$at" conv=notrunc status=none
  done
done
total=$(stat -c %s "$work/f0.mkv")
mid=$(( total / 2 - block / 2 ))
last=$(( total - block ))

# The peer: the same three blocks of every file into sha1sum, one pipeline per file.
peer_once() {
  local t0 t1 f
  t0=$EPOCHREALTIME
  for f in "$work"/f*.mkv; do
    { dd if="$f" bs=$block count=1 status=none
      dd if="$f" bs=$block skip=$mid count=1 iflag=skip_bytes status=none
      dd if="$f" bs=$block skip=$last count=1 iflag=skip_bytes status=none; } | sha1sum >/dev/null
  done
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v n="$files" 'BEGIN { printf "%.1f\n", n / (b - a) }'
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "sparse fingerprints of $files files of $size ($total bytes each), $rounds rounds"
"$driver" "$work"/f*.mkv >/dev/null  # warm the page cache for both
ours=() peers=() bytes=0
for ((r = 1; r <= rounds; r++)); do
  out=$("$driver" "$work"/f*.mkv)
  fps=$(sed -E 's/.*"files_per_second":([0-9.]+).*/\1/' <<<"$out")
  bytes=$(sed -E 's/.*"bytes_read_per_file":([0-9]+).*/\1/' <<<"$out")
  p=$(peer_once)
  ours+=("$fps"); peers+=("$p")
  printf 'round %d  corvanta %10.1f files/s (%d bytes read per file)   sha1sum %8.1f files/s\n' "$r" "$fps" "$bytes" "$p"
done
o=$(printf '%s\n' "${ours[@]}" | median)
p=$(printf '%s\n' "${peers[@]}" | median)
awk -v o="$o" -v p="$p" -v b="$bytes" 'BEGIN {
  printf "median   corvanta %.1f files/s, sha1sum %.1f files/s, ratio %.2f\n", o, p, o / p
  printf "bytes read per file: %d (goal <= 3145728: %s)\n", b, (b <= 3145728 ? "met" : "MISSED")
}'
