#!/usr/bin/env bash
# The request guard's cost and the sign-in rate of build/corvanta.
#  1. wrk on GET /api/me with a valid access token (the guard's token check on every request,
#     then one user read) against GET /api/health on the same server with the same load
#     (-t2 -c64 -d10s); prints both rates and the guard's cost in percent (goal < 10 %).
#     Also GET /api/admin/users with a valid non-administrator token, which AdminRequired
#     refuses after AuthRequired has checked the token: the guards alone, no database work.
#     Each rate is the better of two interleaved runs, to damp a busy machine's noise.
#  2. POST /api/auth/login (bcrypt cost 10 by design) with one connection per core; prints
#     logins per second per core.
# Usage: bench/auth/run.sh [build-dir]   (loopback only; the server is stopped by PID)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/${1:-build}/corvanta"
[ -x "$bin" ] || { echo "no binary at $bin (make build)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
(cd "$work" && ADMIN_INITIAL_PASSWORD="$password" CORVANTA_APP_PORT=$port exec "$bin" 2>"$work/log") &
pid=$!
for _ in $(seq 1 500); do
  grep -q '"msg":"listening"' "$work/log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "server exited:"; cat "$work/log"; exit 1; }
  sleep 0.01
done
base="http://127.0.0.1:$port"

login_body="{\"username\":\"admin\",\"password\":\"$password\"}"
token=$(curl -sf -H 'Content-Type: application/json' -d "$login_body" "$base/api/auth/login" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["tokens"]["access_token"])')
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$base/api/me")" = 200 ] ||
  { echo "GET /api/me with the token did not answer 200"; exit 1; }

user_token=$(curl -sf -H 'Content-Type: application/json' -d '{"username":"bench-user","password":"bench-user-pass"}' \
  "$base/api/auth/register" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["tokens"]["access_token"])')
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $user_token" "$base/api/admin/users")" = 403 ] ||
  { echo "GET /api/admin/users with a user token did not answer 403"; exit 1; }

rate() { awk '/Requests\/sec/ {print $2}'; }
best() { printf '%s\n%s\n' "$1" "$2" | sort -g | tail -1; }

wrk -t2 -c64 -d2s "$base/api/health" >/dev/null  # warm-up
declare -A r1 r2
for round in 1 2; do
  h=$(wrk -t2 -c64 -d10s "$base/api/health" | rate)
  m=$(wrk -t2 -c64 -d10s -H "Authorization: Bearer $token" "$base/api/me" | rate)
  g=$(wrk -t2 -c64 -d10s -H "Authorization: Bearer $user_token" "$base/api/admin/users" | rate)
  if [ $round = 1 ]; then r1=([h]=$h [m]=$m [g]=$g); else r2=([h]=$h [m]=$m [g]=$g); fi
done
health=$(best "${r1[h]}" "${r2[h]}")
me=$(best "${r1[m]}" "${r2[m]}")
guards=$(best "${r1[g]}" "${r2[g]}")

cores=$(nproc)
cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$login_body'
LUA
threads=$(( cores < 2 ? 1 : 2 ))
logins=$(wrk -t$threads -c"$cores" -d10s -s "$work/login.lua" "$base/api/auth/login" | rate)

awk -v h="$health" -v m="$me" -v g="$guards" -v l="$logins" -v c="$cores" 'BEGIN {
  printf "GET /api/health:                  %8.0f req/s (wrk -t2 -c64 -d10s)\n", h
  printf "GET /api/me (token + user read):  %8.0f req/s (same load)\n", m
  printf "guards alone (token, then 403):   %8.0f req/s (same load)\n", g
  printf "guard cost on GET /api/me: %.1f %% (goal < 10 %%); guards alone: %.1f %%\n", (h - m) / h * 100, (h - g) / h * 100
  printf "logins (bcrypt cost 10): %.1f /s with %d connections = %.1f per second per core\n", l, c, l / c }'
