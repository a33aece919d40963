#!/usr/bin/env bash
# GET /api/me (a signed-in read: token check, then the account, kept in memory while the
# database is unchanged and then answered on the I/O thread) against
# GET /api/health on the same build/corvanta in the same run, loaded in interleaved pairs by
# the same wrk command (wrk -t2 -c64 -d5s, unpinned). Prints req/s and p99 of each, per round
# and as medians, and /api/me's req/s over /api/health's. Goal: ratio >= 0.6.
#
# usage: bench/http/me.sh [BUILD_DIR_OR_BINARY]     (default: build)
# env:   ROUNDS=3  DURATION=5s
# Needs wrk, curl, jq. Loopback only; the server it starts is stopped by PID.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TARGET=$(realpath -m "${1:-$ROOT/build}")
CORVANTA_BIN=$TARGET
[ -d "$TARGET" ] && CORVANTA_BIN=$TARGET/corvanta
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5s}
. "$ROOT/bench/lib/corvanta.sh"
. "$ROOT/bench/lib/peer.sh"

for tool in wrk curl jq; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -x "$CORVANTA_BIN" ] || { echo "no $CORVANTA_BIN; build first" >&2; exit 2; }

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-me.XXXXXX")
CORVANTA_PID=
trap 'stop_pid "$CORVANTA_PID"; rm -rf "$W"' EXIT

PORT=$(free_port 18280)
start_corvanta "$W" "$PORT"
BASE="http://127.0.0.1:$PORT"
TOKEN=$(corvanta_token "$PORT")
[ -n "$TOKEN" ] || { echo "sign-in failed" >&2; exit 1; }
curl -sf -H "Authorization: Bearer $TOKEN" "$BASE/api/me" | grep -q '"username":"admin"' ||
  { echo "GET /api/me did not answer the account" >&2; exit 1; }

load() { wrk_load 64 "$@" | cut -d' ' -f1-2; }  # URL [HEADER] -> "req/s p99_ms"

median() { stats | awk '{ print $1 }'; }

AUTH="Authorization: Bearer $TOKEN"
echo "$ROUNDS rounds of $DURATION, wrk -t2 -c64, unpinned, $CORVANTA_BIN"
DURATION=2s load "$BASE/api/health" >/dev/null
DURATION=2s load "$BASE/api/me" "$AUTH" >/dev/null
: >"$W/rounds"
for r in $(seq 1 "$ROUNDS"); do
  read -r hr hp <<<"$(load "$BASE/api/health")"
  read -r mr mp <<<"$(load "$BASE/api/me" "$AUTH")"
  printf 'round %d  health %8d req/s p99 %7.3f ms   me %8d req/s p99 %7.3f ms   ratio %.2f\n' \
    "$r" "$hr" "$hp" "$mr" "$mp" "$(awk -v a="$mr" -v b="$hr" 'BEGIN { print a / b }')"
  echo "$hr $hp $mr $mp" >>"$W/rounds"
done
HR=$(awk '{print $1}' "$W/rounds" | median); HP=$(awk '{print $2}' "$W/rounds" | median)
MR=$(awk '{print $3}' "$W/rounds" | median); MP=$(awk '{print $4}' "$W/rounds" | median)
printf 'median   health %8.0f req/s p99 %7.3f ms   me %8.0f req/s p99 %7.3f ms   ratio %.2f (goal 0.60)\n' \
  "$HR" "$HP" "$MR" "$MP" "$(awk -v a="$MR" -v b="$HR" 'BEGIN { print a / b }')"
