#!/usr/bin/env bash
# GET /api/health on build/corvanta against nginx (1 worker, `return 200 '{"status":"ok"}'`) on
# the same machine, both pinned to the same CPUs, loaded in turns by the same wrk command
# (wrk -t2 -c64 -d10s --latency, pinned to other CPUs). Prints req/s and p99 of each, per round
# and as medians, and our req/s over nginx's. Goal: ratio >= 0.8.
#
# usage: bench/http/run.sh [BUILD_DIR]        (default: build)
# env:   ROUNDS=3  DURATION=10s  SERVER_CPUS=2,3  CLIENT_CPUS=4-7
#        BENCH_SERVER=harness  measures the HTTP layer alone: the disabled bench harness of
#                              e2e_tests instead of the full binary (no request log, no database)
# Needs nginx, wrk, curl, taskset. Loopback only; everything it starts is stopped by PID.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
SERVER_CPUS=${SERVER_CPUS:-2,3}
CLIENT_CPUS=${CLIENT_CPUS:-4-7}
BENCH_SERVER=${BENCH_SERVER:-binary}

for tool in nginx wrk curl taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
if [ "$(nproc)" -lt 4 ]; then
  echo "fewer than 4 CPUs: running unpinned" >&2
  SERVER_CPUS=0-$(($(nproc) - 1)); CLIENT_CPUS=$SERVER_CPUS
fi

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-http.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT

free_port() {
  local p=$1
  while ss -Htln "sport = :$p" | grep -q .; do p=$((p + 1)); done
  echo "$p"
}

wait_ready() {  # URL NAME PID
  for _ in $(seq 1 100); do
    if curl -sf -o /dev/null "$1"; then return 0; fi
    kill -0 "$3" 2>/dev/null || { echo "$2 exited before answering" >&2; return 1; }
    sleep 0.1
  done
  echo "$2 did not answer $1 within 10 s" >&2
  return 1
}

# --- nginx, one worker ---
NGINX_PORT=$(free_port 18180)
mkdir -p "$W/nginx/logs"
cat >"$W/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $W/nginx/nginx.pid;
error_log $W/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000; keepalive_timeout 65;
  client_body_temp_path $W/nginx/body; proxy_temp_path $W/nginx/proxy;
  fastcgi_temp_path $W/nginx/fcgi; uwsgi_temp_path $W/nginx/uwsgi; scgi_temp_path $W/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /api/health { default_type "application/json; charset=utf-8"; return 200 '{"status":"ok"}'; }
  }
}
CONF
nginx -t -q -p "$W/nginx" -c "$W/nginx/nginx.conf"
taskset -c "$SERVER_CPUS" nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
NGINX_URL="http://127.0.0.1:$NGINX_PORT/api/health"
wait_ready "$NGINX_URL" nginx "${PIDS[-1]}"

# --- ours ---
APP_PORT=$(free_port $((NGINX_PORT + 1)))
mkdir -p "$W/app"
if [ "$BENCH_SERVER" = harness ]; then
  [ -x "$BUILD/e2e_tests" ] || { echo "no $BUILD/e2e_tests; build first" >&2; exit 2; }
  (cd "$W/app" && CORVANTA_BENCH_PORT=$APP_PORT CORVANTA_BENCH_SECONDS=3600 exec taskset -c "$SERVER_CPUS" \
    "$BUILD/e2e_tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_BenchHarness*' >"$W/app/out.log" 2>&1) &
else
  [ -x "$BUILD/corvanta" ] || { echo "no $BUILD/corvanta; build first" >&2; exit 2; }
  (cd "$W/app" && CORVANTA_APP_PORT=$APP_PORT exec taskset -c "$SERVER_CPUS" "$BUILD/corvanta" >"$W/app/out.log" 2>&1) &
fi
PIDS+=($!)
APP_URL="http://127.0.0.1:$APP_PORT/api/health"
if ! wait_ready "$APP_URL" corvanta "${PIDS[-1]}"; then tail -20 "$W/app/out.log" >&2; exit 1; fi

a=$(curl -s "$NGINX_URL"); b=$(curl -s "$APP_URL")
[ "$a" = "$b" ] || { echo "bodies differ: nginx '$a' ours '$b'" >&2; exit 1; }

load() {  # URL -> "req/s p99_ms"
  local out
  out=$(taskset -c "$CLIENT_CPUS" timeout 60 wrk -t2 -c64 -d"$DURATION" --latency "$1")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers from $1" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '
    /^Requests\/sec/ { rps = $2 }
    $1 == "99%" { v = $2; u = v; sub(/^[0-9.]+/, "", u); n = v + 0
                  p99 = (u == "us") ? n / 1000 : (u == "s") ? n * 1000 : n }
    END { printf "%.0f %.3f\n", rps, p99 }'
}

median() { sort -g | awk '{a[NR] = $1} END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "server CPUs $SERVER_CPUS, wrk CPUs $CLIENT_CPUS, $ROUNDS rounds of $DURATION, ours: $BENCH_SERVER"
# Warm both up (connections, caches, worker threads) before measuring.
DURATION=2s load "$NGINX_URL" >/dev/null
DURATION=2s load "$APP_URL" >/dev/null
: >"$W/rounds"
for r in $(seq 1 "$ROUNDS"); do
  read -r nr np <<<"$(load "$NGINX_URL")"
  read -r cr cp <<<"$(load "$APP_URL")"
  printf 'round %d  nginx %8d req/s p99 %7.3f ms   corvanta %8d req/s p99 %7.3f ms   ratio %.2f\n' \
    "$r" "$nr" "$np" "$cr" "$cp" "$(awk -v a="$cr" -v b="$nr" 'BEGIN { print a / b }')"
  echo "$nr $np $cr $cp" >>"$W/rounds"
done
NR_M=$(awk '{print $1}' "$W/rounds" | median); NP_M=$(awk '{print $2}' "$W/rounds" | median)
CR_M=$(awk '{print $3}' "$W/rounds" | median); CP_M=$(awk '{print $4}' "$W/rounds" | median)
printf 'median   nginx %8.0f req/s p99 %7.3f ms   corvanta %8.0f req/s p99 %7.3f ms   ratio %.2f (goal 0.80)\n' \
  "$NR_M" "$NP_M" "$CR_M" "$CP_M" "$(awk -v a="$CR_M" -v b="$NR_M" 'BEGIN { print a / b }')"
