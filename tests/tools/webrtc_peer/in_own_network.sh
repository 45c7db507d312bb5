#!/bin/sh
# Runs the command in a user and network namespace of its own: loopback, and a veth pair (10.77.0.1 with the
# default route, its other end up and unaddressed), so a peer that refuses loopback candidates gathers on an
# interface whose packets never leave the namespace. Sets VELMORA_OWN_NETWORK=1 for the command.
# Exit 125: the namespace could not be made here.
set -e
[ "$#" -gt 0 ] || { echo "usage: in_own_network.sh command [args...]" >&2; exit 2; }
unshare -rn true 2>/dev/null || { echo "no user and network namespaces here" >&2; exit 125; }
exec unshare -rn sh -c '
  ip link set lo up &&
  ip link add v0 type veth peer name v1 &&
  ip addr add 10.77.0.1/24 dev v0 &&
  ip link set v1 up && ip link set v0 up &&
  ip route add default dev v0 || { echo "the namespace'"'"'s interfaces could not be made" >&2; exit 125; }
  VELMORA_OWN_NETWORK=1 exec "$@"' in_own_network "$@"
