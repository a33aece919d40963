#!/usr/bin/env bash
# Direct play throughput: the same 1 GiB file through GET /api/stream/:id and through nginx
# (sendfile on) in the same run, round by round:
#   (a) one curl client reading the whole file            -> MiB/s
#   (b) wrk, 2 threads, 16 connections, a 1 MiB range each -> req/s and MiB/s
# and the server's resident memory while 16 clients stream, against idle.
# Goals: both ratios >= 0.9 x nginx; memory within 20 MB of idle.
#
# usage: bench/stream/run.sh [WORKDIR] [ROUNDS=3] [SECONDS=10]
# Needs build/corvanta (make build), nginx, wrk, curl, sqlite3, jq. Loopback only; every load
# is time-bounded; what is started is stopped by PID.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/corvanta.sh"
CORVANTA_BIN=${CORVANTA_BIN:-$ROOT/build/corvanta}
[ -x "$CORVANTA_BIN" ] || { echo "no server binary at $CORVANTA_BIN (run make build)" >&2; exit 2; }
for p in nginx wrk curl sqlite3 jq; do command -v "$p" >/dev/null || { echo "$p missing" >&2; exit 2; }; done

OWN_W=
if [ $# -ge 1 ] && [ -n "$1" ]; then W=$(realpath -m "$1"); else W=$(mktemp -d); OWN_W=1; fi
ROUNDS=${2:-3}; DUR=${3:-10}
mkdir -p "$W"/nginx/logs; : > "$W/raw.tsv"
record() { printf '%s\t%s\n' "$1" "$2" >> "$W/raw.tsv"; }
median_of() { awk -F'\t' -v k="$1" '$1==k{print $2}' "$W/raw.tsv" | stats | cut -d' ' -f1; }

# The file lives in memory (tmpfs) so both servers are measured, not the disk.
D=/dev/shm/corvanta-stream-bench-$$
if [ "$(df -Pk /dev/shm | awk 'NR==2{print $4}')" -lt $((1200 * 1024)) ]; then D="$W/files"; fi
mkdir -p "$D"

NPID=; SPID=; LOADPIDS=()
cleanup() {
  for p in "${LOADPIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_pid "$NPID"; stop_pid "$SPID"
  rm -rf "$D"
  [ -n "$OWN_W" ] && rm -rf "$W"
  true
}
trap cleanup EXIT

dd if=/dev/urandom of="$D/big.bin" bs=1M count=1024 status=none
chmod 644 "$D/big.bin"
SIZE=$(stat -c %s "$D/big.bin")

# --- nginx, as the reference measurement configures it ---
NPORT=$(free_port 18180)
cat > "$W/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $W/nginx/nginx.pid;
error_log $W/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 10000000; keepalive_timeout 65;
  default_type application/octet-stream;
  client_body_temp_path $W/nginx/body; proxy_temp_path $W/nginx/proxy;
  fastcgi_temp_path $W/nginx/fcgi; uwsgi_temp_path $W/nginx/uwsgi; scgi_temp_path $W/nginx/scgi;
  server { listen 127.0.0.1:$NPORT; root $D; }
}
CONF
nginx -t -q -p "$W/nginx" -c "$W/nginx/nginx.conf"
nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" -g 'daemon off;' & NPID=$!

# --- corvanta ---
SPORT=$(free_port $((NPORT + 1)))
start_corvanta "$W/server" "$SPORT"; SPID=$CORVANTA_PID
ID=$(insert_media "$W/server" "$D/big.bin")
TOKEN=$(corvanta_token "$SPORT")
AUTH=(); [ -n "$TOKEN" ] && AUTH=(-H "Authorization: Bearer $TOKEN")
[ -n "$TOKEN" ] || echo "note: no token (login failed); requesting without one" >&2

NURL="http://127.0.0.1:$NPORT/big.bin"
SURL="http://127.0.0.1:$SPORT/api/stream/$ID"
for u in "$NURL" "$SURL"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "${AUTH[@]}" -r 0-0 "$u")
  [ "$code" = 206 ] || { echo "range check on $u answered $code" >&2; exit 1; }
done
# Byte-for-byte check of one range against the file.
cmp <(curl -s "${AUTH[@]}" -r 104857600-105906175 "$SURL") \
    <(tail -c +104857601 "$D/big.bin" | head -c 1048576) || { echo "range bytes differ" >&2; exit 1; }

sleep 1
RSS_IDLE=$(rss_kib "$SPID")
echo "nproc=$(nproc) rounds=$ROUNDS duration=${DUR}s file=$SIZE bytes in $D"

N=104857600; RANGE="bytes=$N-$((N + 1048575))"
# wrk -> "req/s MiB/s"; fails on any non-2xx answer.
wrk_range() {
  local out
  out=$(timeout $((DUR + 20)) wrk -t2 -c16 -d"${DUR}s" -H "Range: $RANGE" "$@")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers: $out" >&2; return 1; fi
  echo "$out" | awk '/^Requests\/sec/{r=$2} /^Transfer\/sec/{t=$2} END{print r, t}' | {
    read -r rps tps
    echo "$rps $(awk -v s="$tps" 'BEGIN{n=s+0; u=s; sub(/^[0-9.]+/,"",u);
      f=(u=="B")?1/1048576:(u=="KB")?1/1024:(u=="MB")?1:(u=="GB")?1024:-1; printf "%.1f", n*f}')"
  }
}
whole_mibps() {
  curl -s -o /dev/null --max-time 60 -w '%{speed_download}' "$@" | awk '{printf "%.0f", $1/1048576}'
}

for r in $(seq 1 "$ROUNDS"); do
  echo "== round $r"
  # Alternate which server goes first, so neither always gets the warmer caches.
  if [ $((r % 2)) -eq 1 ]; then order="nginx corvanta"; else order="corvanta nginx"; fi
  for who in $order; do
    if [ "$who" = nginx ]; then
      record nginx_whole_MiBps "$(whole_mibps "$NURL")"
      res=$(wrk_range "$NURL"); read -r rps mib <<<"$res"
      record nginx_range_rps "$rps"; record nginx_range_MiBps "$mib"
    else
      record corvanta_whole_MiBps "$(whole_mibps "${AUTH[@]}" "$SURL")"
      res=$(wrk_range "${AUTH[@]}" "$SURL"); read -r rps mib <<<"$res"
      record corvanta_range_rps "$rps"; record corvanta_range_MiBps "$mib"
    fi
  done
  tail -n 6 "$W/raw.tsv" | sed 's/^/  /'
done

# Memory: 16 clients each stream the whole file (rate-limited so they are all still reading
# while it is sampled), then 16 wrk connections on ranges.
PEAK=0
sample_rss() { local v; v=$(rss_kib "$SPID"); [ "$v" -gt "$PEAK" ] && PEAK=$v; true; }
LOADPIDS=()
for i in $(seq 1 16); do
  curl -s -o /dev/null --max-time 20 --limit-rate 100M "${AUTH[@]}" "$SURL" & LOADPIDS+=($!)
done
for i in $(seq 1 30); do sleep 0.2; sample_rss; done
for p in "${LOADPIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
LOADPIDS=()
timeout 30 wrk -t2 -c16 -d5s -H "Range: $RANGE" "${AUTH[@]}" "$SURL" >/dev/null & WPID=$!; LOADPIDS=("$WPID")
for i in $(seq 1 20); do sleep 0.2; sample_rss; done
wait "$WPID" || true; LOADPIDS=()
sleep 1
RSS_AFTER=$(rss_kib "$SPID")

nw=$(median_of nginx_whole_MiBps); cw=$(median_of corvanta_whole_MiBps)
nr=$(median_of nginx_range_rps); cr=$(median_of corvanta_range_rps)
nm=$(median_of nginx_range_MiBps); cm=$(median_of corvanta_range_MiBps)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b+0==0) print "NA"; else printf "%.3f", a/b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN{ print (r!="NA" && r+0>=g) ? "ok" : "BELOW GOAL" }'; }
rw=$(ratio "$cw" "$nw"); rr=$(ratio "$cr" "$nr")
dm=$(( (PEAK - RSS_IDLE) / 1024 ))
echo "== summary (medians of $ROUNDS rounds)"
printf '%-34s %12s %12s %8s  %s\n' figure corvanta nginx ratio goal
printf '%-34s %12s %12s %8s  %s\n' "(a) whole 1 GiB, one client MiB/s" "$cw" "$nw" "$rw" "$(verdict "$rw" 0.9)"
printf '%-34s %12s %12s %8s  %s\n' "(b) 1 MiB range, c16 req/s" "$cr" "$nr" "$rr" "$(verdict "$rr" 0.9)"
printf '%-34s %12s %12s %8s\n' "(b) 1 MiB range, c16 MiB/s" "$cm" "$nm" "$(ratio "$cm" "$nm")"
printf 'corvanta RSS: idle %d KiB, peak under 16 streams %d KiB (+%d MiB), after %d KiB  %s\n' \
  "$RSS_IDLE" "$PEAK" "$dm" "$RSS_AFTER" "$([ "$dm" -le 20 ] && echo ok || echo 'ABOVE GOAL')"
