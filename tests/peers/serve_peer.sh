#!/usr/bin/env bash
# serve_peer.sh KIND DIR PORT [USER] [PASSWORD]: runs one test peer (qbt, transmission or
# aria2; for aria2 the password is the RPC secret) on 127.0.0.1:PORT with its data in DIR.
# Writes the peer's PID to DIR/ready once it answers, and stays until it gets SIGTERM or the
# process that started it is gone; then it stops the peer by PID. Exit 1 when the peer did
# not come up (its logs are in DIR).
set -u
. "$(dirname "$0")/peers_lib.sh"
kind=$1 dir=$2 port=$3 user=${4:-} pass=${5:-}
parent=$PPID
case $kind in
  qbt) start_qbt "$dir" "$port" "$(free_port)" "$user" "$pass" ;;
  transmission) start_transmission "$dir" "$port" "$(free_port)" "$user" "$pass" ;;
  aria2) start_aria2 "$dir" "$port" "$pass" ;;
  *) echo "unknown peer: $kind" >&2; exit 2 ;;
esac
started=$?
peer=$PEER_PID
if [ "$started" -ne 0 ]; then stop_pid "$peer" 5; exit 1; fi
trap 'stop_pid "$peer" 5; exit 0' TERM INT
echo "$peer" > "$dir/ready"
# (sleeping in the background keeps the shell from reporting the sleep killed with the group)
while alive "$peer" && kill -0 "$parent" 2>/dev/null; do sleep 0.2 & wait $!; done
stop_pid "$peer" 5
