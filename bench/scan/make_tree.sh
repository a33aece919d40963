#!/usr/bin/env bash
# Builds a TV library tree of N small real video files for the scan benchmark:
#
#   make_tree.sh [-n FILES] [-p PER_SHOW] OUT_DIR
#
#   OUT_DIR/Show Aab/Season 01/Show.Aab.S01E01.mkv ... Season 02/Show.Aab.S02E25.mkv
#
# Defaults: 2000 files, 50 episodes per show (40 shows), 25 episodes per season. One tiny clip
# (1 s, 160x120 H.264 + AAC, a few kB) is encoded once and copied into every name, so each
# file is its own inode that ffprobe has to open and read. Show names are letters only, so no
# digit run in a name looks like a year or an episode number. Idempotent: existing files are
# kept and only missing ones are written.
set -euo pipefail

usage() { echo "usage: $0 [-n FILES] [-p PER_SHOW] OUT_DIR" >&2; exit 2; }

files=2000
per_show=50
per_season=25
while getopts "n:p:h" opt; do
  case "$opt" in
    n) files=$OPTARG ;;
    p) per_show=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
out=$1
[[ "$files" =~ ^[0-9]+$ && "$per_show" =~ ^[1-9][0-9]*$ ]] || usage

ffmpeg_bin=${FFMPEG:-ffmpeg}
command -v "$ffmpeg_bin" >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }

# Three letters per show: "Aab", "Aac", ... (17576 shows).
show_name() {
  local i=$1 letters=abcdefghijklmnopqrstuvwxyz
  local a=${letters:$((i / 676 % 26)):1} b=${letters:$((i / 26 % 26)):1} c=${letters:$((i % 26)):1}
  echo "${a^^}$b$c"
}

seed_dir=$(mktemp -d)
trap 'rm -rf "$seed_dir"' EXIT
seed="$seed_dir/seed.mkv"
# Encoded only when some file is missing, so re-running on a complete tree costs nothing.
ensure_seed() {
  [ -s "$seed" ] && return 0
  "$ffmpeg_bin" -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
    -map 0:v -map 1:a -c:v libx264 -preset veryfast -crf 35 -pix_fmt yuv420p -c:a aac -b:a 32k -ac 2 \
    -f matroska "$seed"
}

mkdir -p "$out"
written=0
shows=$(((files + per_show - 1) / per_show))
for ((s = 0; s < shows; s++)); do
  name=$(show_name $((s + 1)))
  count=$((files - s * per_show < per_show ? files - s * per_show : per_show))
  targets=()
  for ((e = 0; e < count; e++)); do
    season=$((e / per_season + 1))
    episode=$((e % per_season + 1))
    printf -v dir '%s/Show %s/Season %02d' "$out" "$name" "$season"
    printf -v file '%s/Show.%s.S%02dE%02d.mkv' "$dir" "$name" "$season" "$episode"
    [ -s "$file" ] && continue
    [ -d "$dir" ] || mkdir -p "$dir"
    targets+=("$file")
  done
  [ ${#targets[@]} -gt 0 ] || continue
  ensure_seed
  # One tee per show writes all of its copies; a process per file would dominate the run time.
  tee -- "${targets[@]}" <"$seed" >/dev/null
  written=$((written + ${#targets[@]}))
done
echo "$out: wrote $written of $files files"
