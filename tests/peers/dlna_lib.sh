# dlna_lib.sh - a private network for the casting tests and a real renderer in it (bash).
# Source it inside a fresh network namespace (unshare -n, root). setup_dlna_netns gives the
# namespace a veth pair with 10.254.0.1 and a multicast route, so SSDP searches reach a
# renderer on that pair and nothing can leave the machine. start_renderer leaves the
# renderer's PID in PEER_PID (call it directly, not inside $(...)); stop it with stop_pid.
#
#   unshare -n bash -c '. tests/peers/dlna_lib.sh && setup_dlna_netns &&
#     start_renderer "$(mktemp -d)" 49494 1f0e5a4c-0000-4000-8000-00000000c0de "Test Renderer"'

alive() {  # alive PID: running and not a zombie
  local st; st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "${st:0:1}" != Z ]
}

wait_http() {  # wait_http PID URL [TRIES]: until any HTTP status arrives
  local pid=$1 url=$2 tries=${3:-250} i code
  for ((i = 0; i < tries; i++)); do
    alive "$pid" || { echo "peer $pid died" >&2; return 1; }
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url")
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
  wait "$pid" 2>/dev/null
  return 0
}

setup_dlna_netns() {  # once, inside the fresh namespace: 10.254.0.1 on veth cvta
  # refuse to touch a namespace that has any interface besides lo (the host's, say)
  if ip -o link show | grep -vq ': lo:'; then
    echo "setup_dlna_netns: not a fresh network namespace, refusing" >&2; return 1
  fi
  ip link set lo up &&
  ip link add cvta type veth peer name cvtb &&
  # a tentative IPv6 address would keep the renderer from binding for about 2 s
  sysctl -qw net.ipv6.conf.cvta.disable_ipv6=1 net.ipv6.conf.cvtb.disable_ipv6=1 &&
  ip addr add 10.254.0.1/24 dev cvta &&
  ip link set cvta up &&
  ip link set cvtb up &&
  ip route add 239.0.0.0/8 dev cvta
}

start_renderer() {  # start_renderer DIR HTTP-PORT UUID NAME
  local dir=$1 port=$2 uuid=$3 name=$4
  mkdir -p "$dir"
  # null sinks that run at real speed, so a cast stays PLAYING while it plays
  gmediarender -I cvta -p "$port" -u "$uuid" -f "$name" \
    --gstout-audiopipe="fakesink sync=true" --gstout-videopipe="fakesink sync=true" \
    --logfile=stdout < /dev/null > "$dir/gmediarender-$port.log" 2>&1 &
  PEER_PID=$!
  wait_http "$PEER_PID" "http://10.254.0.1:$port/description.xml" >/dev/null
}
