# dlna_lib.sh - a private network for the casting tests and a real renderer in it (bash).
# Source it inside a fresh network namespace (unshare -n, root). setup_dlna_netns gives the
# namespace a veth pair with 10.254.0.1 and a multicast route, so SSDP searches reach a
# renderer on that pair and nothing can leave the machine. start_renderer leaves the
# renderer's PID in PEER_PID (call it directly, not inside $(...)); stop it with stop_pid.
#
#   unshare -n bash -c '. tests/peers/dlna_lib.sh && setup_dlna_netns &&
#     start_renderer "$(mktemp -d)" 49494 1f0e5a4c-0000-4000-8000-00000000c0de "Test Renderer"'

# alive, wait_http and stop_pid come from the peers' common helpers.
. "$(dirname "${BASH_SOURCE[0]}")/peers_lib.sh"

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
