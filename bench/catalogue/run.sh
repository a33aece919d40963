#!/usr/bin/env bash
# Catalogue benchmark: 100,000 media rows in 50 "tv" libraries of 2,000 (inserted through the
# repositories by build/bench/catalogue_fill, not by scanning), then four reads loaded in turns
# by the same `wrk -t2 -c16 --latency` against GET /api/health of the same server in the same
# run: a library listing page, a title search, a library's seasons, one record by ID. Every
# read is asked as a browser asks (Accept-Encoding: gzip), health included; the seasons read is
# also loaded without it, for comparison. Prints req/s, p50 and p99 of each and its ratio to
# health. Goal: every ratio >= 0.3.
#
# usage: bench/catalogue/run.sh [BUILD_DIR]       (default: build)
# env:   DURATION=10s  LIBRARIES=50  PER_LIBRARY=2000
# Needs wrk, curl, jq. Loopback only; the server is stopped by PID; the work folder is removed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
DURATION=${DURATION:-10s}
CORVANTA_BIN="$BUILD/corvanta"
FILL="$BUILD/bench/catalogue_fill"
for tool in wrk curl jq; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }; done
[ -x "$CORVANTA_BIN" ] && [ -x "$FILL" ] || { echo "build first (make build)" >&2; exit 2; }
. "$ROOT/bench/lib/corvanta.sh"

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-catalogue.XXXXXX")
CORVANTA_PID=""
cleanup() { stop_pid "$CORVANTA_PID"; rm -rf "$W"; }
trap cleanup EXIT

mkdir -p "$W/data"
t0=$(now)
sample=$("$FILL" --db "$W/data/corvanta.db" --libraries "${LIBRARIES:-50}" --per-library "${PER_LIBRARY:-2000}")
echo "filled $(sqlite3 "file:$W/data/corvanta.db?mode=ro" 'select count(*) from media') rows in $(awk -v a="$t0" -v b="$(now)" 'BEGIN{printf "%.1f", b-a}') s"
lib=$(jq -r .library_id <<<"$sample")
media=$(jq -r .media_id <<<"$sample")
query=$(jq -r .title <<<"$sample" | sed 's/ /%20/g')

port=$(free_port 18400)
start_corvanta "$W" "$port"
token=$(corvanta_token "$port")
[ -n "$token" ] || { echo "login failed; see $W/server.log" >&2; exit 1; }
base="http://127.0.0.1:$port/api"

# load NAME PATH [HEADER...]: one wrk run; prints "NAME req/s p50 p99 bytes" after checking
# the answer is 200 (bytes: the body as sent, compressed or not).
load() {
  local name=$1 path=$2 code size out rps p50 p99
  shift 2
  local headers=(-H "Authorization: Bearer $token")
  for h in "$@"; do headers+=(-H "$h"); done
  read -r code size < <(curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "${headers[@]}" "$base$path")
  [ "$code" = 200 ] || { echo "$name: $path answered $code" >&2; exit 1; }
  out=$(wrk -t2 -c16 -d"$DURATION" --latency "${headers[@]}" "$base$path")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$name $rps $p50 $p99 $size"
}

echo "$(nproc) cores, load before start: $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
gz="Accept-Encoding: gzip"
results+=("$(load health /health "$gz")")
results+=("$(load listing "/libraries/$lib/media?page=20&page_size=50" "$gz")")
results+=("$(load search "/media?q=$query&limit=50" "$gz")")
results+=("$(load seasons "/libraries/$lib/seasons" "$gz")")
results+=("$(load record "/media/$media" "$gz")")
results+=("$(load seasons-plain "/libraries/$lib/seasons")")
printf '%s\n' "${results[@]}" | awk '
  NR == 1 {health = $2}
  {printf "  %-13s %10.0f req/s  p50 %-9s p99 %-9s %9d B", $1, $2, $3, $4, $5
   if (NR > 1) printf "  %.2fx health", $2 / health
   if (NR > 1 && $1 != "seasons-plain") printf " (goal >= 0.3)"
   printf "\n"}'
