#!/usr/bin/env bash
# EnrichLibrary over 300 "pending" records against a stand-in TMDb answering in 20 ms, with the
# real 250-ms pause. Before the run the driver times the same 300 searches with a bare HTTP
# client; our own cost per record is the run time minus the pauses and that bare time.
# Goal: own cost under 5 ms per record.
#
# usage: bench/scrape/run.sh [BUILD_DIR]     env: RECORDS=300 LATENCY_MS=20 PAUSE_MS=250 ROUNDS=1
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
DRIVER=$BUILD/bench/scrape_driver
[ -x "$DRIVER" ] || { echo "no $DRIVER; build first" >&2; exit 2; }
W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-scrape.XXXXXX")
trap 'rm -rf "$W"' EXIT
for r in $(seq 1 "${ROUNDS:-1}"); do
  rm -f "$W"/scrape.db*
  out=$("$DRIVER" --db "$W/scrape.db" --records "${RECORDS:-300}" --latency-ms "${LATENCY_MS:-20}" \
    --pause-ms "${PAUSE_MS:-250}")
  echo "round $r $out"
  echo "$out" | awk -F'"own_ms_per_record":' '{ split($2, a, "}"); printf "own cost %.3f ms per record (goal < 5)\n", a[1] }'
done
