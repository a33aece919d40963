#!/usr/bin/env bash
# Dashboard statistics benchmark: GET /api/stats (administrator token) on build/corvanta with a
# catalogue of 100,000 media rows in 10 libraries, against GET /api/health on the same server,
# loaded in turns by the same `wrk -t2 -c16` command. Prints both rates per round and the
# medians; goal: stats at least 0.2 x health.
#
#   bench/stats/run.sh [build-dir]
# env: ROUNDS=3  DURATION=10s  STATS_ROWS=100000
# Needs wrk, curl, jq, sqlite3. Loopback only; the server is stopped by PID, the work folder
# removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
CORVANTA_BIN="$build/corvanta"
[ -x "$CORVANTA_BIN" ] || { echo "no binary at $CORVANTA_BIN (make build)" >&2; exit 1; }
for tool in wrk curl jq sqlite3; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }; done
# shellcheck source=../lib/corvanta.sh
source "$root/bench/lib/corvanta.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
rows=${STATS_ROWS:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-stats-bench.XXXXXX")
CORVANTA_PID=""
cleanup() { stop_pid "$CORVANTA_PID"; rm -rf "$work"; }
trap cleanup EXIT

port=$(free_port 18300)
start_corvanta "$work" "$port"
base="http://127.0.0.1:$port"
token=$(corvanta_token "$port")
[ -n "$token" ] || { echo "login failed; see $work/server.log" >&2; exit 1; }

# The catalogue, written straight into the migrated database before the first request.
sqlite3 "$work/data/corvanta.db" <<SQL >/dev/null
.timeout 5000
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9)
INSERT INTO libraries (id, created_at, updated_at, name, path, type, enabled)
SELECT 'lib' || i, datetime('now'), datetime('now'), 'library ' || i, '/srv/lib' || i, 'movie', 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO media (id, created_at, updated_at, library_id, title, path, size_bytes, duration_sec, container)
SELECT printf('m%08d', i), datetime('now', printf('-%d seconds', $rows - i)), datetime('now'), 'lib' || (i % 10),
       'Title ' || i, '/srv/lib' || (i % 10) || '/file' || i || '.mkv', 1000000 + i, 3600, 'mkv' FROM n;
COMMIT;
SQL
count=$(curl -sf -H "Authorization: Bearer $token" "$base/api/stats" | jq .media_count)
[ "$count" = "$rows" ] || { echo "stats show $count media, expected $rows" >&2; exit 1; }

load() {  # URL [header] -> req/s
  local out
  out=$(timeout 120 wrk -t2 -c16 -d"$DURATION" ${2:+-H "$2"} "$1")
  if grep -q 'Non-2xx' <<<"$out"; then echo "non-2xx answers from $1" >&2; echo "$out" >&2; exit 1; fi
  awk '/^Requests\/sec/ { printf "%.0f\n", $2 }' <<<"$out"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "GET /api/stats over $rows media rows vs GET /api/health, wrk -t2 -c16, $ROUNDS rounds of $DURATION"
DURATION=2s load "$base/api/health" >/dev/null
DURATION=2s load "$base/api/stats" "Authorization: Bearer $token" >/dev/null
hs=() ss=()
for ((r = 1; r <= ROUNDS; r++)); do
  h=$(load "$base/api/health")
  s=$(load "$base/api/stats" "Authorization: Bearer $token")
  hs+=("$h"); ss+=("$s")
  awk -v r="$r" -v h="$h" -v s="$s" 'BEGIN { printf "round %d  health %8d req/s   stats %8d req/s   ratio %.2f\n", r, h, s, s / h }'
done
H=$(printf '%s\n' "${hs[@]}" | median)
S=$(printf '%s\n' "${ss[@]}" | median)
awk -v h="$H" -v s="$S" 'BEGIN { printf "median   health %8.0f req/s   stats %8.0f req/s   ratio %.2f (goal 0.20)\n", h, s, s / h }'
