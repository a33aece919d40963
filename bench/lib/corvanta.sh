# Helpers for benchmarks that drive the real server binary (bash). Source it; do not run it.
# Everything binds 127.0.0.1; every process started here is stopped by its PID.
#
#   start_corvanta DIR PORT        starts $CORVANTA_BIN in DIR (config.yaml written there),
#                                  leaves the PID in CORVANTA_PID; logs in DIR/server.log
#   corvanta_token PORT            prints an access token for "admin" (empty if login fails)
#   insert_media DIR PATH          adds a media row for PATH to DIR's database, prints its ID
#   stop_pid PID                   SIGTERM, then SIGKILL after 10 s; waits for it
#   stats                          numbers on stdin -> "median min max n"
#   free_port START                first free TCP port on 127.0.0.1 from START up
#   wait_answering URL PID WHAT    until URL answers; fails when PID exits first
#   rss_kib PID                    resident set size in KiB

CORVANTA_ADMIN_PASSWORD=${CORVANTA_ADMIN_PASSWORD:-bench-admin-password}

stats() {
  sort -g | awk '{a[NR]=$1} END{ if(NR==0){print "NA NA NA 0"; exit}
    m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2;
    printf "%.6g %.6g %.6g %d\n", m, a[1], a[NR], NR }'
}
now() { printf '%s\n' "$EPOCHREALTIME"; }
free_port() { local p=$1; while ss -Htln "sport = :$p" | grep -q .; do p=$((p+1)); done; echo "$p"; }
rss_kib() { awk '/^VmRSS:/{print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Not inside $(...): the server must stay a child of the calling shell.
start_corvanta() {
  local dir=$1 port=$2 i
  mkdir -p "$dir"
  cat > "$dir/config.yaml" <<CONF
app:
  port: $port
  data_dir: $dir/data
  web_dir: ""
database:
  db_path: $dir/data/corvanta.db
cache:
  cache_dir: $dir/cache
CONF
  (cd "$dir" && exec env ADMIN_INITIAL_PASSWORD="$CORVANTA_ADMIN_PASSWORD" "$CORVANTA_BIN" </dev/null >"$dir/server.log" 2>&1) &
  CORVANTA_PID=$!
  wait_answering "http://127.0.0.1:$port/api/health" "$CORVANTA_PID" "server (see $dir/server.log)"
}

# Polls URL until it gives any HTTP answer (10 s at most); fails at once when PID exits.
wait_answering() {  # URL PID WHAT
  local i
  for i in $(seq 1 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$1")" != 000 ] && return 0
    kill -0 "$2" 2>/dev/null || { echo "$3 exited before answering" >&2; return 1; }
    sleep 0.05
  done
  echo "$3 did not answer $1" >&2
  return 1
}

corvanta_token() {
  curl -s --max-time 10 -H 'Content-Type: application/json' \
    -d "{\"username\":\"admin\",\"password\":\"$CORVANTA_ADMIN_PASSWORD\"}" \
    "http://127.0.0.1:$1/api/auth/login" | jq -r '.tokens.access_token // empty' 2>/dev/null || true
}

# The row the scanner would make, minus the probe data; the file itself is not touched.
insert_media() {
  local dir=$1 path=$2 id
  id=$(cat /proc/sys/kernel/random/uuid)
  local q=${path//\'/\'\'}
  sqlite3 "$dir/data/corvanta.db" <<SQL >/dev/null
.timeout 5000
INSERT INTO media (id, created_at, updated_at, library_id, title, path, size_bytes)
VALUES ('$id', strftime('%Y-%m-%d %H:%M:%S+00:00','now'), strftime('%Y-%m-%d %H:%M:%S+00:00','now'),
        'bench', 'bench', '$q', $(stat -c %s "$path"));
SQL
  echo "$id"
}
