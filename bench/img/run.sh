#!/usr/bin/env bash
# A cached 200 KB image through GET /api/img against nginx serving the same file (sendfile on,
# one worker), both pinned to the same CPUs and loaded in turns by wrk -t2 -c16 (pinned to other
# CPUs). nginx is also the image's upstream: the first request fills our cache from it, every
# measured request is a cache hit. Prints req/s of each per round, the medians and the ratio.
# Goal: ratio >= 0.8.
#
# usage: bench/img/run.sh [BUILD_DIR]     env: ROUNDS=3 DURATION=10s SERVER_CPUS=2,3 CLIENT_CPUS=4-7
# Needs build/corvanta, nginx, wrk, curl, jq, taskset. Loopback only; all started is stopped by PID.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/corvanta.sh"
BUILD=$(realpath -m "${1:-$ROOT/build}")
CORVANTA_BIN=$BUILD/corvanta
[ -x "$CORVANTA_BIN" ] || { echo "no $CORVANTA_BIN; build first" >&2; exit 2; }
for p in nginx wrk curl jq taskset; do command -v "$p" >/dev/null || { echo "missing $p" >&2; exit 2; }; done
ROUNDS=${ROUNDS:-3}; DURATION=${DURATION:-10s}
SERVER_CPUS=${SERVER_CPUS:-2,3}; CLIENT_CPUS=${CLIENT_CPUS:-4-7}
if [ "$(nproc)" -lt 4 ]; then SERVER_CPUS=0-$(($(nproc) - 1)); CLIENT_CPUS=$SERVER_CPUS; fi

W=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-img.XXXXXX")
NPID=; SPID=
cleanup() { stop_pid "$SPID"; stop_pid "$NPID"; rm -rf "$W"; }
trap cleanup EXIT

chmod 755 "$W"  # the nginx worker may run as another user
mkdir -p "$W/www" "$W/nginx/logs"
head -c 204800 /dev/urandom >"$W/www/poster.jpg"
NPORT=$(free_port 18280)
cat >"$W/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $W/nginx/nginx.pid;
error_log $W/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 10000000; keepalive_timeout 65;
  types { image/jpeg jpg; }
  client_body_temp_path $W/nginx/body; proxy_temp_path $W/nginx/proxy;
  fastcgi_temp_path $W/nginx/fcgi; uwsgi_temp_path $W/nginx/uwsgi; scgi_temp_path $W/nginx/scgi;
  server { listen 127.0.0.1:$NPORT; root $W/www; }
}
CONF
taskset -c "$SERVER_CPUS" nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" -g 'daemon off;' &
NPID=$!
IMG="http://127.0.0.1:$NPORT/poster.jpg"
for _ in $(seq 1 100); do curl -sf -o /dev/null "$IMG" && break; sleep 0.1; done

APORT=$(free_port $((NPORT + 1)))
export CORVANTA_ENDPOINTS_IMAGE_HOSTS="127.0.0.1:$NPORT"
start_corvanta "$W/app" "$APORT"
SPID=$CORVANTA_PID
taskset -apc "$SERVER_CPUS" "$SPID" >/dev/null
TOKEN=$(corvanta_token "$APORT")
[ -n "$TOKEN" ] || { echo "login failed" >&2; exit 1; }
OURS="http://127.0.0.1:$APORT/api/img?url=$(jq -rn --arg u "$IMG" '$u|@uri')"
curl -s -H "Authorization: Bearer $TOKEN" -o "$W/first.jpg" "$OURS"
cmp -s "$W/first.jpg" "$W/www/poster.jpg" || { echo "proxied image differs: $(head -c 200 "$W/first.jpg")" >&2; exit 1; }

load() {  # URL [HEADER] -> req/s
  local out
  out=$(taskset -c "$CLIENT_CPUS" timeout 60 wrk -t2 -c16 -d"$DURATION" ${2:+-H "$2"} "$1")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers from $1" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/^Requests\/sec/ { printf "%.0f\n", $2 }'
}
DURATION=2s load "$IMG" >/dev/null
DURATION=2s load "$OURS" "Authorization: Bearer $TOKEN" >/dev/null
: >"$W/rounds"
for r in $(seq 1 "$ROUNDS"); do
  n=$(load "$IMG"); c=$(load "$OURS" "Authorization: Bearer $TOKEN")
  printf 'round %d  nginx %8d req/s   corvanta %8d req/s   ratio %.2f\n' "$r" "$n" "$c" \
    "$(awk -v a="$c" -v b="$n" 'BEGIN { print a / b }')"
  echo "$n $c" >>"$W/rounds"
done
NM=$(awk '{print $1}' "$W/rounds" | stats | cut -d' ' -f1); CM=$(awk '{print $2}' "$W/rounds" | stats | cut -d' ' -f1)
printf 'median   nginx %8.0f req/s   corvanta %8.0f req/s   ratio %.2f (goal 0.80)\n' "$NM" "$CM" \
  "$(awk -v a="$CM" -v b="$NM" 'BEGIN { print a / b }')"
