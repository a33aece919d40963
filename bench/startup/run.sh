#!/usr/bin/env bash
# Start-up time to "listening" on an empty database, and idle resident memory, of build/corvanta.
# Usage: bench/startup/run.sh [build-dir]   (median of 5 starts; loopback only)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/${1:-build}/corvanta"
[ -x "$bin" ] || { echo "no binary at $bin (make build)"; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
times=()
rss=""
for i in 1 2 3 4 5; do
  work=$(mktemp -d)
  start=$(date +%s%N)
  (cd "$work" && CORVANTA_APP_PORT=$port exec "$bin" 2>"$work/log") &
  pid=$!
  for _ in $(seq 1 500); do
    grep -q '"msg":"listening"' "$work/log" 2>/dev/null && break
    sleep 0.002
  done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
  if [ "$i" -eq 5 ]; then
    sleep 1
    curl -s "http://127.0.0.1:$port/api/health" >/dev/null || true
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  fi
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$work"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
awk -v us="$median" -v kb="$rss" 'BEGIN {
  printf "start-up to \"listening\" (empty database): median %.1f ms over 5 starts (goal < 100 ms)\n", us / 1000
  printf "idle resident memory after one request: %.1f MiB (goal < 20 MiB)\n", kb / 1024 }'
