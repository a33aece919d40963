#!/usr/bin/env bash
# GET /api/health on build/corvanta against nginx (one worker per core, access log off,
# `return 200 '{"status":"ok"}'`) on the same machine, unpinned, loaded in interleaved pairs
# (nginx, ours, nginx, ours, ...) by the same `wrk -t2 -c64 -d5s --latency`. Prints req/s and
# p99 of each per round, the medians, and our req/s over nginx's. Goal: ratio >= 0.8.
#
# usage: bench/http/run.sh [BUILD_DIR]        (default: build)
# env:   ROUNDS=5  DURATION=5s
#        BENCH_SERVER=harness  measures the HTTP layer alone: the disabled bench harness of
#                              e2e_tests instead of the full binary (no request log, no database)
# Needs nginx, wrk, curl, jq. Loopback only; everything it starts is stopped by PID.
#
# Another measurement of ours drops in as one `measure NAME URL [HEADER]` line in a round and
# one `summary` line (see the end); `corvanta_token` gives a signed-in header's token.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/corvanta.sh"
. "$ROOT/bench/lib/peer.sh"
BUILD=$(realpath -m "${1:-$ROOT/build}")
ROUNDS=${ROUNDS:-5}
DURATION=${DURATION:-5s}
BENCH_SERVER=${BENCH_SERVER:-binary}

for tool in nginx wrk curl jq; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-http.XXXXXX")
NGINX_PID=; SPID=
cleanup() { stop_pid "$SPID"; stop_pid "$NGINX_PID"; rm -rf "$W"; }
trap cleanup EXIT

NGINX_PORT=$(free_port 18180)
start_nginx "$W/nginx" "$NGINX_PORT" \
  "location = /api/health { default_type \"application/json; charset=utf-8\"; return 200 '{\"status\":\"ok\"}'; }"
NGINX_URL="http://127.0.0.1:$NGINX_PORT/api/health"

# --- ours ---
APP_PORT=$(free_port $((NGINX_PORT + 1)))
if [ "$BENCH_SERVER" = harness ]; then
  [ -x "$BUILD/e2e_tests" ] || { echo "no $BUILD/e2e_tests; build first" >&2; exit 2; }
  mkdir -p "$W/app"
  (cd "$W/app" && CORVANTA_BENCH_PORT=$APP_PORT CORVANTA_BENCH_SECONDS=3600 exec \
    "$BUILD/e2e_tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_BenchHarness*' >"$W/app/server.log" 2>&1) &
  SPID=$!
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$APP_PORT/api/health" && break; sleep 0.1; done
else
  CORVANTA_BIN=$BUILD/corvanta
  [ -x "$CORVANTA_BIN" ] || { echo "no $CORVANTA_BIN; build first" >&2; exit 2; }
  start_corvanta "$W/app" "$APP_PORT"
  SPID=$CORVANTA_PID
fi
APP="http://127.0.0.1:$APP_PORT"

a=$(curl -s "$NGINX_URL"); b=$(curl -s "$APP/api/health")
[ "$a" = "$b" ] || { echo "bodies differ: nginx '$a' ours '$b'" >&2; exit 1; }

: >"$W/raw.tsv"
measure() {  # NAME URL [HEADER]: one load, recorded as NAME
  local out rps p99
  out=$(wrk_load 64 "$2" "${3:-}") || exit 1
  read -r rps p99 _ <<<"$out"
  printf '%s\t%s\t%s\n' "$1" "$rps" "$p99" >>"$W/raw.tsv"
  printf '  %-16s %9d req/s  p99 %8.3f ms\n' "$1" "$rps" "$p99"
}
median_of() {  # NAME COLUMN(2 req/s, 3 p99)
  awk -F'\t' -v k="$1" -v c="$2" '$1 == k { print $c }' "$W/raw.tsv" | stats | cut -d' ' -f1
}
summary() {  # NAME [REFERENCE GOAL]: medians of NAME, and its req/s over REFERENCE's
  local r ref
  r=$(median_of "$1" 2)
  printf '%-16s %9.0f req/s  p99 %8.3f ms' "$1" "$r" "$(median_of "$1" 3)"
  if [ $# -ge 3 ]; then
    ref=$(median_of "$2" 2)
    printf '   %.2f x %s (goal %s)' "$(awk -v a="$r" -v b="$ref" 'BEGIN { print (b > 0) ? a / b : 0 }')" "$2" "$3"
  fi
  echo
}

echo "nproc $(nproc), nginx workers $(nproc), unpinned, $ROUNDS rounds of $DURATION, ours: $BENCH_SERVER"
# Warm both up (connections, caches, worker threads) before measuring.
DURATION=2s wrk_load 64 "$NGINX_URL" >/dev/null
DURATION=2s wrk_load 64 "$APP/api/health" >/dev/null
for r in $(seq 1 "$ROUNDS"); do
  echo "round $r"
  measure nginx_health "$NGINX_URL"
  measure corvanta_health "$APP/api/health"
done
echo "== medians"
summary nginx_health
summary corvanta_health nginx_health 0.80
