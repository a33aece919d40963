#!/usr/bin/env bash
# A cached 200 KB image through GET /api/img against nginx serving the same file (sendfile on,
# one worker per core, access log off), unpinned, loaded in interleaved pairs by the same
# wrk -t2 -c16. nginx is also the image's upstream: the first request fills our cache from it,
# every measured request is a cache hit. Prints req/s of each per round, the medians and the
# ratio. Goal: ratio >= 0.8.
#
# usage: bench/img/run.sh [BUILD_DIR]     env: ROUNDS=5 DURATION=5s
# Needs build/corvanta, nginx, wrk, curl, jq. Loopback only; all started is stopped by PID.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/corvanta.sh"
. "$ROOT/bench/lib/peer.sh"
BUILD=$(realpath -m "${1:-$ROOT/build}")
CORVANTA_BIN=$BUILD/corvanta
[ -x "$CORVANTA_BIN" ] || { echo "no $CORVANTA_BIN; build first" >&2; exit 2; }
for p in nginx wrk curl jq; do command -v "$p" >/dev/null || { echo "missing $p" >&2; exit 2; }; done
ROUNDS=${ROUNDS:-5}; DURATION=${DURATION:-5s}

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-img.XXXXXX")
NGINX_PID=; SPID=
cleanup() { stop_pid "$SPID"; stop_pid "$NGINX_PID"; rm -rf "$W"; }
trap cleanup EXIT

chmod 755 "$W"  # the nginx workers may run as another user
mkdir -p "$W/www"
head -c 204800 /dev/urandom >"$W/www/poster.jpg"
NPORT=$(free_port 18280)
start_nginx "$W/nginx" "$NPORT" "root $W/www;" "sendfile on; tcp_nopush on; tcp_nodelay on; types { image/jpeg jpg; }"
IMG="http://127.0.0.1:$NPORT/poster.jpg"

APORT=$(free_port $((NPORT + 1)))
export CORVANTA_ENDPOINTS_IMAGE_HOSTS="127.0.0.1:$NPORT"
start_corvanta "$W/app" "$APORT"
SPID=$CORVANTA_PID
TOKEN=$(corvanta_token "$APORT")
[ -n "$TOKEN" ] || { echo "login failed" >&2; exit 1; }
AUTH="Authorization: Bearer $TOKEN"
OURS="http://127.0.0.1:$APORT/api/img?url=$(jq -rn --arg u "$IMG" '$u|@uri')"
curl -s -H "$AUTH" -o "$W/first.jpg" "$OURS"
cmp -s "$W/first.jpg" "$W/www/poster.jpg" || { echo "proxied image differs: $(head -c 200 "$W/first.jpg")" >&2; exit 1; }

rps() { local out; out=$(wrk_load 16 "$@") || exit 1; echo "${out%% *}"; }
echo "nproc $(nproc), nginx workers $(nproc), unpinned, $ROUNDS rounds of $DURATION"
DURATION=2s rps "$IMG" >/dev/null
DURATION=2s rps "$OURS" "$AUTH" >/dev/null
: >"$W/rounds"
for r in $(seq 1 "$ROUNDS"); do
  n=$(rps "$IMG"); c=$(rps "$OURS" "$AUTH")
  printf 'round %d  nginx %8d req/s   corvanta %8d req/s   ratio %.2f\n' "$r" "$n" "$c" \
    "$(awk -v a="$c" -v b="$n" 'BEGIN { print a / b }')"
  echo "$n $c" >>"$W/rounds"
done
NM=$(awk '{print $1}' "$W/rounds" | stats | cut -d' ' -f1); CM=$(awk '{print $2}' "$W/rounds" | stats | cut -d' ' -f1)
printf 'median   nginx %8.0f req/s   corvanta %8.0f req/s   ratio %.2f (goal 0.80)\n' "$NM" "$CM" \
  "$(awk -v a="$CM" -v b="$NM" 'BEGIN { print a / b }')"
