#!/bin/sh
# Runs a command in a client network namespace that reaches a gateway namespace over a veth
# pair; the gateway has a second veth pair as its WAN side, with a public-looking address
# (the UPnP daemon refuses private ones) that leads nowhere: the namespaces have no link
# out. The namespaces are removed, and whatever still runs in them stopped, on every exit.
#   upnp_netns.sh COMMAND [ARGS...]
# The command sees UPNP_GW_NS, UPNP_CLIENT_IP, UPNP_GW_IP, UPNP_WAN_IP and UPNP_GW_IFNAME.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "upnp_netns.sh: the UPnP tests need root (network namespaces); run them as root" >&2
  exit 1
fi
# Names of this run's own: the pid keeps them apart from runs going on now, the random part
# from what a killed run left behind under a pid that has come round again.
tag="$$x$(od -An -N2 -tx2 /dev/urandom | tr -d ' ')"
client="upnpc$tag"
gw="upnpg$tag"
cleanup() {
  for pid in $(ip netns pids "$gw" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$gw" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
ip netns add "$client"
ip netns add "$gw"
ip link add "c$tag" type veth peer name "g$tag"
ip link set "c$tag" netns "$client"
ip link set "g$tag" netns "$gw"
ip -n "$gw" link add wan0 type veth peer name wan1
ip -n "$client" link set lo up
ip -n "$client" addr add 192.168.77.2/24 dev "c$tag"
ip -n "$client" link set "c$tag" up
ip -n "$client" route add default via 192.168.77.1
ip -n "$gw" link set lo up
ip -n "$gw" addr add 192.168.77.1/24 dev "g$tag"
ip -n "$gw" link set "g$tag" up
ip -n "$gw" addr add 11.22.33.44/24 dev wan0
ip -n "$gw" link set wan0 up
ip -n "$gw" link set wan1 up
# The chains the daemon's configuration names (tests/zqrm/zqrm_upnp_test.cpp).
ip netns exec "$gw" nft -f - <<'NFT'
table inet miniupnpd {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd_fwd; }
  chain miniupnpd_fwd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump miniupnpd_pre; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump miniupnpd_post; }
  chain miniupnpd_pre { }
  chain miniupnpd_post { }
}
NFT
export UPNP_GW_NS="$gw" UPNP_CLIENT_IP=192.168.77.2 UPNP_GW_IP=192.168.77.1
export UPNP_WAN_IP=11.22.33.44 UPNP_GW_IFNAME="g$tag"
status=0
ip netns exec "$client" "$@" || status=$?
exit "$status"
