#!/usr/bin/env bash
# Many connections at once against build/corvanta: 2,000 idle connections, 200 clients that
# send their headers a line a second, 1,000 open /api/events streams and 1,000 WebSocket
# clients, from one process (build/bench/conns_driver) over source addresses 127.0.0.2...,
# while a normal client asks GET /api/health every 20 ms. Prints the server's threads,
# resident memory and descriptors before, during and after, and the health latencies.
# Goals: health p99 under 50 ms throughout, threads under 2 x cores + 32, resident memory
# under 96 MiB, every descriptor released afterwards.
#
# usage: bench/conns/run.sh [BUILD_DIR]   env: IDLE=2000 SLOW=200 EVENTS=1000 WS=1000 HOLD_S=10
# Needs build/corvanta, build/bench/conns_driver, curl, jq. Loopback only; what is started is
# stopped by PID.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/corvanta.sh"
BUILD=$(realpath -m "${1:-$ROOT/build}")
CORVANTA_BIN=$BUILD/corvanta
DRIVER=$BUILD/bench/conns_driver
for f in "$CORVANTA_BIN" "$DRIVER"; do [ -x "$f" ] || { echo "no $f; build first" >&2; exit 2; }; done
for p in curl jq; do command -v "$p" >/dev/null || { echo "missing $p" >&2; exit 2; }; done

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-conns.XXXXXX")
SPID=
cleanup() { stop_pid "$SPID"; rm -rf "$W"; }
trap cleanup EXIT

PORT=$(free_port 18380)
start_corvanta "$W/app" "$PORT"
SPID=$CORVANTA_PID
TOKEN=$(corvanta_token "$PORT")
[ -n "$TOKEN" ] || { echo "login failed" >&2; exit 1; }
echo "nproc $(nproc)"
timeout 300 "$DRIVER" "$PORT" "$SPID" "$TOKEN" "${IDLE:-2000}" "${SLOW:-200}" "${EVENTS:-1000}" "${WS:-1000}" "${HOLD_S:-10}"
