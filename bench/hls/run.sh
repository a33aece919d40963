#!/usr/bin/env bash
# Playlist start-up: the time from GET /api/hls/:id/index.m3u8 to its 200 answer, against the
# time ffmpeg alone, with the very arguments the server gave it, takes until index.m3u8 exists;
# on the generated 60-second 1080p clip, median of RUNS each, the two kinds alternating.
# Goal: the server's overhead (median minus median) under 300 ms.
#
# usage: bench/hls/run.sh [WORKDIR] [RUNS=5]
# Needs build/corvanta (make build), ffmpeg, curl, sqlite3, jq. The clip is made once into
# build/bench-clips (CORVANTA_BENCH_CLIPS overrides). Loopback only; what is started is
# stopped by PID.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/corvanta.sh"
CORVANTA_BIN=${CORVANTA_BIN:-$ROOT/build/corvanta}
[ -x "$CORVANTA_BIN" ] || { echo "no server binary at $CORVANTA_BIN (run make build)" >&2; exit 2; }
for p in ffmpeg curl sqlite3 jq pgrep; do command -v "$p" >/dev/null || { echo "$p missing" >&2; exit 2; }; done

OWN_W=
if [ $# -ge 1 ] && [ -n "$1" ]; then W=$(realpath -m "$1"); else W=$(mktemp -d); OWN_W=1; fi
RUNS=${2:-5}
mkdir -p "$W"; : > "$W/raw.tsv"
record() { printf '%s\t%s\n' "$1" "$2" >> "$W/raw.tsv"; }
median_of() { awk -F'\t' -v k="$1" '$1==k{print $2}' "$W/raw.tsv" | stats | cut -d' ' -f1; }

CLIPS=${CORVANTA_BENCH_CLIPS:-$ROOT/build/bench-clips}
bash "$ROOT/tests/fixtures/make_clips.sh" "$CLIPS" hls_1080p.mp4
CLIP="$CLIPS/hls_1080p.mp4"

SPID=; APID=
cleanup() {
  stop_pid "$APID"; stop_pid "$SPID"
  [ -n "$OWN_W" ] && rm -rf "$W"
  true
}
trap cleanup EXIT

PORT=$(free_port 18280)
start_corvanta "$W/server" "$PORT"; SPID=$CORVANTA_PID
ID=$(insert_media "$W/server" "$CLIP")
TOKEN=$(corvanta_token "$PORT")
AUTH=(); [ -n "$TOKEN" ] && AUTH=(-H "Authorization: Bearer $TOKEN")
[ -n "$TOKEN" ] || echo "note: no token (login failed); requesting without one" >&2
BASE="http://127.0.0.1:$PORT/api/hls/$ID"
JOB="$W/server/cache/hls/$ID"

ffmpeg_child() { pgrep -P "$SPID" | head -n1 || true; }
stop_job() {
  local i
  curl -s -o /dev/null -X DELETE "${AUTH[@]}" "$BASE"
  for i in $(seq 1 100); do [ -z "$(ffmpeg_child)" ] && return 0; sleep 0.05; done
  echo "the job's ffmpeg did not end" >&2; return 1
}
# One playlist request on a clean job folder; RESULT = curl's total time in seconds.
server_run() {
  rm -rf "$JOB"
  local out
  out=$(curl -s -o /dev/null --max-time 60 -w '%{http_code} %{time_total}' "${AUTH[@]}" "$BASE/index.m3u8")
  stop_job
  [ "${out%% *}" = 200 ] || { echo "playlist answered ${out%% *}" >&2; return 1; }
  RESULT=${out#* }
}

# Warm-up request, which also takes the exact argument list from the running ffmpeg.
rm -rf "$JOB"
curl -s -o /dev/null --max-time 60 "${AUTH[@]}" "$BASE/index.m3u8" & WARM=$!
CPID=
for i in $(seq 1 400); do CPID=$(ffmpeg_child); [ -n "$CPID" ] && break; sleep 0.005; done
[ -n "$CPID" ] || { echo "no ffmpeg child seen; see $W/server/server.log" >&2; exit 1; }
mapfile -d '' ARGS < "/proc/$CPID/cmdline"
wait "$WARM" || true
stop_job
ALONE="$W/alone"
ALONE_ARGS=("${ARGS[@]//$JOB/$ALONE}")
printf 'ffmpeg alone: %q ' "${ALONE_ARGS[@]}" > "$W/info.txt"; echo >> "$W/info.txt"

# ffmpeg by itself until index.m3u8 exists (5 ms polls); RESULT = seconds. Not run inside
# $(...), so the process stays a child of this shell and cleanup can stop it.
alone_run() {
  rm -rf "$ALONE"; mkdir -p "$ALONE"
  local t0 t1
  t0=$(now)
  "${ALONE_ARGS[@]}" </dev/null >/dev/null 2>>"$W/alone.log" & APID=$!
  while [ ! -e "$ALONE/index.m3u8" ]; do
    kill -0 "$APID" 2>/dev/null || { echo "ffmpeg alone ended early; see $W/alone.log" >&2; return 1; }
    sleep 0.005
  done
  t1=$(now)
  stop_pid "$APID"; APID=
  RESULT=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}')
}

echo "nproc=$(nproc) runs=$RUNS clip=$CLIP"
for r in $(seq 1 "$RUNS"); do
  if [ $((r % 2)) -eq 1 ]; then order="alone server"; else order="server alone"; fi
  for who in $order; do
    if [ "$who" = alone ]; then alone_run; a=$RESULT; record ffmpeg_alone_s "$a"
    else server_run; s=$RESULT; record server_playlist_s "$s"; fi
  done
  echo "run $r: ffmpeg alone ${a}s, server playlist ${s}s"
done

ma=$(median_of ffmpeg_alone_s); ms=$(median_of server_playlist_s)
over=$(awk -v s="$ms" -v a="$ma" 'BEGIN{printf "%.0f", (s-a)*1000}')
echo "== summary (median of $RUNS)"
echo "ffmpeg alone until index.m3u8:   ${ma}s  ($(awk -F'\t' '$1=="ffmpeg_alone_s"{print $2}' "$W/raw.tsv" | stats))"
echo "server request to 200 answer:    ${ms}s  ($(awk -F'\t' '$1=="server_playlist_s"{print $2}' "$W/raw.tsv" | stats))"
echo "overhead: ${over} ms  $([ "$over" -lt 300 ] && echo ok || echo 'ABOVE GOAL (300 ms)')"
