# peers_lib.sh - start/stop helpers for Corvanta's integration-test peers (bash).
# Source it; call a start_* function directly (NOT inside $(...), which would
# orphan the peer): on success it returns 0 and leaves the peer's PID in
# PEER_PID; the peer stays a child of the calling shell. Stop it with stop_pid.
# Every peer listens on 127.0.0.1 only, with DHT, peer discovery, peer exchange
# and port mapping switched off, so nothing it does leaves the machine.

free_port() {  # an unused TCP port on 127.0.0.1 (tiny race until the peer binds it)
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

alive() {  # alive PID: running and not a zombie
  local st; st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "${st:0:1}" != Z ]
}

wait_http() {  # wait_http PID URL [TRIES] [CURL-ARGS...]: until any HTTP status arrives
  local pid=$1 url=$2 tries=${3:-250}; shift 3 2>/dev/null || shift $#
  local i code
  for ((i = 0; i < tries; i++)); do
    alive "$pid" || { echo "peer $pid died" >&2; return 1; }
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$@" "$url")
    [ "$code" != "000" ] && { echo "$code"; return 0; }
    sleep 0.02
  done
  echo "timeout waiting for $url" >&2; return 1
}

stop_pid() {  # stop_pid PID [GRACE-SECONDS]: TERM, wait, KILL after the grace time
  local pid=$1 grace=${2:-10} i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < grace * 50; i++)); do alive "$pid" || break; sleep 0.02; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null   # reaps it (works when the peer is a child of this shell)
  return 0
}

qbt_hash() {  # qbt_hash PASSWORD [SALT-HEX]: value for WebUI\Password_PBKDF2
  /usr/bin/python3 - "$1" "${2:-}" <<'PY'
import base64, hashlib, os, sys
salt = bytes.fromhex(sys.argv[2]) if sys.argv[2] else os.urandom(16)
dk = hashlib.pbkdf2_hmac("sha512", sys.argv[1].encode(), salt, 100000, 64)
print("@ByteArray(%s:%s)" % (base64.b64encode(salt).decode(), base64.b64encode(dk).decode()))
PY
}

start_qbt() {  # start_qbt DIR WEBUI-PORT PEER-PORT USER PASSWORD
  local dir=$1 port=$2 pport=$3 user=$4 pass=$5
  mkdir -p "$dir/profile/qBittorrent/config" "$dir/downloads"
  # MaxAuthenticationFailCount=0: no IP ban after failed logins (the tests make many).
  cat > "$dir/profile/qBittorrent/config/qBittorrent.conf" <<CONF
[LegalNotice]
Accepted=true

[BitTorrent]
Session\DHTEnabled=false
Session\LSDEnabled=false
Session\PeXEnabled=false
Session\Port=$pport
Session\Interface=lo
Session\InterfaceName=lo
Session\DefaultSavePath=$dir/downloads

[Network]
PortForwardingEnabled=false

[Preferences]
Connection\ResolvePeerCountries=false
WebUI\Address=127.0.0.1
WebUI\Port=$port
WebUI\Username=$user
WebUI\Password_PBKDF2="$(qbt_hash "$pass")"
WebUI\MaxAuthenticationFailCount=0
CONF
  qbittorrent-nox --profile="$dir/profile" < /dev/null > "$dir/stdout.log" 2>&1 &
  PEER_PID=$!
  wait_http "$PEER_PID" "http://127.0.0.1:$port/api/v2/app/version" >/dev/null
}

start_transmission() {  # start_transmission DIR RPC-PORT PEER-PORT USER PASSWORD
  local dir=$1 port=$2 pport=$3 user=$4 pass=$5
  mkdir -p "$dir/config" "$dir/downloads"
  cat > "$dir/config/settings.json" <<JSON
{
    "rpc-enabled": true,
    "rpc-bind-address": "127.0.0.1",
    "rpc-port": $port,
    "rpc-url": "/transmission/",
    "rpc-authentication-required": true,
    "rpc-username": "$user",
    "rpc-password": "$pass",
    "rpc-whitelist-enabled": true,
    "rpc-whitelist": "127.0.0.1,::1",
    "rpc-host-whitelist-enabled": true,
    "rpc-host-whitelist": "",
    "dht-enabled": false,
    "lpd-enabled": false,
    "pex-enabled": false,
    "utp-enabled": false,
    "port-forwarding-enabled": false,
    "blocklist-enabled": false,
    "peer-port": $pport,
    "peer-port-random-on-start": false,
    "bind-address-ipv4": "127.0.0.1",
    "bind-address-ipv6": "::1",
    "download-dir": "$dir/downloads",
    "incomplete-dir": "$dir/downloads",
    "incomplete-dir-enabled": false,
    "watch-dir-enabled": false,
    "message-level": 2
}
JSON
  transmission-daemon -f -g "$dir/config" < /dev/null > "$dir/daemon.log" 2>&1 &
  PEER_PID=$!
  # poll WITH the right credentials: every unauthenticated request counts as a failed login
  wait_http "$PEER_PID" "http://127.0.0.1:$port/transmission/rpc" 250 -u "$user:$pass" >/dev/null
}

start_aria2() {  # start_aria2 DIR RPC-PORT [SECRET]   (no secret: aria2 accepts any token)
  local dir=$1 port=$2 secret=${3:-}
  local secret_arg=()
  # aria2 refuses to start with an empty --rpc-secret; leave the option out instead.
  [ -n "$secret" ] && secret_arg=(--rpc-secret="$secret")
  mkdir -p "$dir/downloads"
  aria2c --no-conf=true --enable-rpc=true --rpc-listen-all=false \
    --rpc-listen-port="$port" "${secret_arg[@]}" \
    --dir="$dir/downloads" --enable-dht=false --enable-dht6=false \
    --bt-enable-lpd=false --enable-peer-exchange=false \
    --console-log-level=warn --log="$dir/aria2.log" --log-level=info \
    < /dev/null > "$dir/stdout.log" 2>&1 &
  PEER_PID=$!
  wait_http "$PEER_PID" "http://127.0.0.1:$port/jsonrpc" >/dev/null
}
