#!/usr/bin/env bash
# Scan benchmark on a 2,000-file TV tree (make_tree.sh), against minidlna on the same tree in
# the same run:
#   - first scan into a fresh database, one probe at a time and with the default (one per
#     core), against `minidlnad -R` (full index);
#   - rescan of the unchanged tree on the same server, against `minidlnad -r` (its rescan);
#   - rescan after touching 10 files: it must probe exactly those 10 (counted from the stored
#     probe results whose time or fingerprint changed).
#
#   bench/scan/run.sh [build-dir] [runs]      (runs: repetitions of the fast cases, default 3)
#
# Our scans go through the real server: build/corvanta in a fresh working folder on a loopback
# port, the administrator signed in with ADMIN_INITIAL_PASSWORD, the library created and
# POST /api/libraries/:id/scan timed (the route answers when the scan is over), with
# CORVANTA_MEDIA_PROBE_WORKERS=1 or unset; SCAN_BENCH_PROBER=ffprobe selects the ffprobe runs.
# SCAN_BENCH_DRIVER=1 runs the first scans through build/bench/scan_driver instead (no HTTP,
# no other server work; no rescan cases).
# minidlna runs inside a network namespace of its own (unshare -n, loopback only), so its
# announcements cannot leave the machine; it needs root for that and is skipped without it.
# Everything started here is stopped by PID; the work folder is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$root/$build"
runs=${2:-3}
server="$build/corvanta"
driver="$build/bench/scan_driver"
use_driver=${SCAN_BENCH_DRIVER:-0}
if [ "$use_driver" = 1 ]; then
  [ -x "$driver" ] || { echo "no driver at $driver (build the tree first)"; exit 1; }
else
  [ -x "$server" ] || { echo "no server at $server (make build)"; exit 1; }
fi
command -v ffprobe >/dev/null || { echo "ffprobe not found"; exit 1; }

work=$(mktemp -d /tmp/corvanta-scan-bench.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

files=${SCAN_BENCH_FILES:-2000}  # smaller only to try the script out
tree="$work/tree"
bash "$root/bench/scan/make_tree.sh" -n "$files" "$tree" >/dev/null
cat "$tree"/*/*/* >/dev/null  # the same warm page cache for every run
cores=$(nproc)

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# check_counts JSON: the scan stored and probed every file.
check_counts() {
  case "$1" in *"\"added\":$files,\"probed\":$files"*) ;; *) echo "scan incomplete: $1" >&2; exit 1 ;; esac
}

# driver_scan WORKERS: seconds of one full scan into a new database, without the server.
driver_scan() {
  rm -f "$work"/scan.db*
  local out
  out=$("$driver" --tree "$tree" --db "$work/scan.db" --workers "$1" --type tv)
  check_counts "$out"
  sed -E 's/.*"seconds":([0-9.]+).*/\1/' <<<"$out"
}

# server_session WORKERS: on a fresh server (WORKERS 0: the default), the seconds of the first
# scan; with WORKERS 0 also of the unchanged rescan and of the rescan after touching 10 files,
# and the number of files that last rescan probed. Prints "first [rescan touched probed]".
server_session() {
  local dir="$work/server" port pid i token lib out t0 t1 first rescan touched before after
  rm -rf "$dir"
  mkdir -p "$dir"
  port=$(free_port)
  local -a env=(CORVANTA_APP_PORT="$port" ADMIN_INITIAL_PASSWORD=scan-bench-password)
  [ "$1" -gt 0 ] && env+=(CORVANTA_MEDIA_PROBE_WORKERS="$1")
  [ -n "${SCAN_BENCH_PROBER:-}" ] && env+=(CORVANTA_MEDIA_PROBER="$SCAN_BENCH_PROBER")
  (cd "$dir" && exec env "${env[@]}" "$server" 2>"$dir/log") &
  pid=$!
  pids+=("$pid")
  for ((i = 0; i < 1000; i++)); do
    grep -q '"msg":"listening"' "$dir/log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "server exited early" >&2; cat "$dir/log" >&2; exit 1; }
    sleep 0.01
  done
  local base="http://127.0.0.1:$port/api"
  token=$(curl -sf -X POST "$base/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"scan-bench-password"}' | sed -E 's/.*"access_token":"([^"]+)".*/\1/')
  [ -n "$token" ] || { echo "login failed" >&2; cat "$dir/log" >&2; exit 1; }
  lib=$(curl -sf -X POST "$base/libraries" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"name\":\"bench\",\"path\":\"$tree\",\"type\":\"tv\"}" | sed -E 's/^\{"id":"([^"]+)".*/\1/')
  [ -n "$lib" ] || { echo "library not created" >&2; exit 1; }
  # timed_scan: seconds of one scan route call, after checking its counts.
  timed_scan() {
    t0=$EPOCHREALTIME
    out=$(curl -sf -X POST "$base/libraries/$lib/scan" -H "Authorization: Bearer $token")
    t1=$EPOCHREALTIME
    check_counts "$out"
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
  }
  # The stored probe results: a row whose time or fingerprint changed was probed again.
  stored_probes() { sqlite3 "file:$dir/data/corvanta.db?mode=ro" "select path||'|'||mod_time_ns||'|'||updated_at from media_probes order by 1"; }
  first=$(timed_scan)
  if [ "$1" -eq 0 ]; then
    rescan=$(timed_scan)
    before=$(stored_probes)
    # Ten files spread over the tree.
    find "$tree" -name '*.mkv' | sort | awk -v n="$files" 'BEGIN {s = int(n / 10); if (s < 1) s = 1} (NR - 1) % s == 0' |
      head -n 10 | xargs -d '\n' touch
    touched=$(timed_scan)
    after=$(stored_probes)
    probed=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | wc -l)
  fi
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$first ${rescan:-} ${touched:-} ${probed:-}"
}

scan_once() { if [ "$use_driver" = 1 ]; then driver_scan "$1"; else server_session "$1"; fi; }

# minidlna_once: seconds from start until its log reports the finished full index (-R), then
# seconds from a second start on that database until it reports its rescan (-r) complete.
minidlna_once() {
  local m="$work/minidlna" port=18200 first rescan
  rm -rf "$m"
  mkdir -p "$m/db" "$m/log"
  while ss -Htln "sport = :$port" 2>/dev/null | grep -q .; do port=$((port + 1)); done
  cat >"$m/minidlna.conf" <<CONF
media_dir=V,$tree
db_dir=$m/db
log_dir=$m/log
log_level=general,artwork,database,inotify,ssdp,http,tivo=warn,scanner,metadata=info
port=$port
network_interface=lo
friendly_name=scan-bench
inotify=no
notify_interval=900
CONF
  first=$(minidlna_run "$m" -R 'Scanning .* finished' 'Finished parsing playlists')
  local count
  count=$(sqlite3 "file:$m/db/files.db?mode=ro" "select count(*) from DETAILS where MIME like 'video/%'")
  [ "$count" -eq "$files" ] || { echo "minidlna indexed $count of $files" >&2; exit 1; }
  rm -f "$m/minidlna.pid"  # left behind by the stopped instance; it would refuse to start
  rescan=$(minidlna_run "$m" -r 'Rescan completed' 'Rescan completed')
  echo "$first $rescan"
}

# minidlna_run DIR FLAG PATTERN SETTLED: starts minidlnad with FLAG, prints the seconds until its
# log shows PATTERN, and stops it once the log shows SETTLED (its database is then complete).
minidlna_run() {
  local m=$1 flag=$2 pattern=$3 settled=$4 t0 t1 pid i
  : >"$m/log/minidlna.log"
  t0=$EPOCHREALTIME
  unshare -n sh -c 'ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo &&
    exec minidlnad -f "$1" -P "$2" -S "$3"' sh "$m/minidlna.conf" "$m/minidlna.pid" "$flag" >"$m/stdout.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  for ((i = 0; i < 18000; i++)); do  # at most 15 minutes
    grep -q "$pattern" "$m/log/minidlna.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "minidlna exited early" >&2; cat "$m/stdout.log" "$m/log/minidlna.log" >&2; exit 1; }
    sleep 0.01
  done
  t1=$EPOCHREALTIME
  for ((i = 0; i < 6000; i++)); do
    grep -q "$settled" "$m/log/minidlna.log" 2>/dev/null && break
    sleep 0.01
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q "$pattern" "$m/log/minidlna.log" || { echo "minidlna $flag did not finish" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

via=$([ "$use_driver" = 1 ] && echo "scan_driver" || echo "the server's scan route")
echo "scan of $files files through $via, $cores cores, load before start: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r one _ <<<"$(scan_once 1)"
echo "  first scan N=1:         ${one} s"
firsts=() rescans=() toucheds=() probed_counts=()
for ((r = 0; r < runs; r++)); do
  read -r f re to pr <<<"$(scan_once 0)"
  [ -n "${f:-}" ] || { echo "scan run failed" >&2; exit 1; }
  firsts+=("$f")
  [ -n "${re:-}" ] && rescans+=("$re") toucheds+=("$to") probed_counts+=("$pr")
done
default=$(printf '%s\n' "${firsts[@]}" | median)
echo "  first scan N=$cores (default): ${default} s (median of $runs: ${firsts[*]})"
rescan="" touched=""
if [ ${#rescans[@]} -gt 0 ]; then
  rescan=$(printf '%s\n' "${rescans[@]}" | median)
  touched=$(printf '%s\n' "${toucheds[@]}" | median)
  echo "  rescan, unchanged:      ${rescan} s (median of $runs: ${rescans[*]})"
  echo "  rescan, 10 touched:     ${touched} s (median of $runs: ${toucheds[*]}); files probed: ${probed_counts[*]} (goal: 10 each)"
fi

mini="" mini_rescan=""
if [ "$(id -u)" -eq 0 ] && command -v minidlnad >/dev/null && command -v sqlite3 >/dev/null && unshare -n true 2>/dev/null; then
  minis=() mini_rescans=()
  for ((r = 0; r < runs; r++)); do
    read -r f re <<<"$(minidlna_once)"
    [ -n "${re:-}" ] || { echo "minidlna run failed" >&2; exit 1; }
    minis+=("$f") mini_rescans+=("$re")
  done
  mini=$(printf '%s\n' "${minis[@]}" | median)
  mini_rescan=$(printf '%s\n' "${mini_rescans[@]}" | median)
  echo "  minidlna -R:            ${mini} s (median of $runs: ${minis[*]})"
  echo "  minidlna -r:            ${mini_rescan} s (median of $runs: ${mini_rescans[*]})"
else
  echo "  minidlna:  skipped (needs root for unshare -n, minidlnad and sqlite3)"
fi

# With ffprobe runs, the default must be at least 5x faster than one probe at a time on 8 or
# more cores (with fewer, the same share of the cores there are). The helpers pay no program
# start per file, so there the ratio is shown only.
awk -v one="$one" -v def="$default" -v mini="$mini" -v re="$rescan" -v mre="$mini_rescan" -v cores="$cores" \
  -v prober="${SCAN_BENCH_PROBER:-helper}" 'BEGIN {
  goal = cores >= 8 ? 5 : 5 * cores / 8
  if (prober == "ffprobe") printf "speed-up first scan N=1 / default: %.2fx (goal >= %.2fx for %d cores)\n", one / def, goal, cores
  else printf "speed-up first scan N=1 / default: %.2fx\n", one / def
  if (mini != "") printf "first scan default / minidlna -R: %.2fx (goal <= 1.0x)\n", def / mini
  if (mini != "" && re != "") printf "rescan / minidlna -r: %.2fx (goal <= 1.0x)\n", re / mre
}'
