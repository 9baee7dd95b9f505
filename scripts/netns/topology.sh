#!/usr/bin/env bash
# Test topology for real tunnels, entirely inside network namespaces:
#
#   P-cli (client: quelta-tunneld runs here)
#     c0 198.51.100.2/24, 2001:db8:c::2/64, default via the router
#       │ veth
#   P-inet (router + "public internet"): 198.51.100.1 / 203.0.113.1,
#     web echo on 192.0.2.80:80 and [2001:db8:80::80]:80 ("inet-web sees IP")
#       │ veth
#     and the client's "back end": echo on 192.0.2.90:80 and [2001:db8:80::90]:80
#     ("api sees IP")
#       │ veth
#   P-exit (WireGuard peer "wgexit" on 203.0.113.2:51820, tunnel 10.66.66.1/24
#     and fd66::1/64, NAT out of s0, web echo on 10.66.66.1:8080 ("tunnel-web sees IP");
#     a second server "wgexit2" on 203.0.113.2:51822, tunnel 10.67.67.1/24 and
#     fd67::1/64, for switching servers)
#
# The client's tunnel addresses are 10.66.66.2/32 and fd66::2/128. Through the
# tunnel the public echo sees 203.0.113.2 (the exit's NAT); directly it sees
# 198.51.100.2 (or 2001:db8:c::2).
#
# usage (root):
#   topology.sh up PREFIX       build it; keys and ready client configurations
#                               (full.conf, split.conf, and full2.conf for the
#                               second server) go to $(topology.sh dir PREFIX)
#   topology.sh down PREFIX     remove namespaces, processes in them, files (idempotent)
#   topology.sh exec PREFIX CMD…  run CMD in P-cli with a private /run/wireguard
#                               (WireGuard's control sockets are shared by all
#                               namespaces otherwise) and the namespace's own
#                               /etc/resolv.conf; CMD keeps the caller's PID
#   topology.sh dir PREFIX      print the state directory
# PREFIX: 1-8 letters/digits; namespaces are PREFIX-cli, PREFIX-inet, PREFIX-exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}
P=${2:-}
[[ $P =~ ^[A-Za-z0-9]{1,8}$ ]] || { echo "usage: $0 up|down|exec|dir PREFIX [CMD…]" >&2; exit 2; }
D=${QUELTA_NETNS_DIR:-/run/quelta-netns}/$P
C=$P-cli I=$P-inet S=$P-exit
# A namespace a test may route through the client ("P-fwd": containers, VMs
# behind it); made by the test, removed with the rest.
F=$P-fwd
PY=$(command -v /usr/bin/python3 || command -v python3)

startbg() { # startbg NAME NS CMD… : start CMD in NS, remember its PID
  local name=$1 ns=$2; shift 2
  ip netns exec "$ns" setsid "$@" </dev/null >>"$D/$name.log" 2>&1 &
  echo $! >"$D/pids/$name"
}

up() {
  down >/dev/null 2>&1 || true
  mkdir -p /run/wireguard
  (umask 077; mkdir -p "$D/pids")
  umask 077
  wg genkey >"$D/cli.key"; wg pubkey <"$D/cli.key" >"$D/cli.pub"
  wg genkey >"$D/srv.key"; wg pubkey <"$D/srv.key" >"$D/srv.pub"
  wg genpsk >"$D/psk"
  wg genkey >"$D/srv2.key"; wg pubkey <"$D/srv2.key" >"$D/srv2.pub"

  for n in $C $I $S; do ip netns add "$n"; ip -n "$n" link set lo up; done
  ip link add c0 netns "$C" type veth peer name i-c netns "$I"
  ip link add s0 netns "$S" type veth peer name i-s netns "$I"
  ip -n "$C" addr add 198.51.100.2/24 dev c0; ip -n "$C" addr add 2001:db8:c::2/64 dev c0 nodad
  ip -n "$I" addr add 198.51.100.1/24 dev i-c; ip -n "$I" addr add 2001:db8:c::1/64 dev i-c nodad
  ip -n "$I" addr add 203.0.113.1/24 dev i-s; ip -n "$I" addr add 2001:db8:5::1/64 dev i-s nodad
  ip -n "$S" addr add 203.0.113.2/24 dev s0;  ip -n "$S" addr add 2001:db8:5::2/64 dev s0 nodad
  ip -n "$C" link set c0 up; ip -n "$I" link set i-c up; ip -n "$I" link set i-s up; ip -n "$S" link set s0 up
  ip -n "$C" route add default via 198.51.100.1; ip -n "$C" -6 route add default via 2001:db8:c::1
  ip -n "$S" route add default via 203.0.113.1;  ip -n "$S" -6 route add default via 2001:db8:5::1
  ip netns exec "$I" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
  ip netns exec "$S" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1

  # The client namespace's own resolv.conf: `ip netns exec` mounts it over
  # /etc/resolv.conf, so the helper's DNS changes never reach the machine's.
  mkdir -p "/etc/netns/$C"
  printf 'nameserver 198.51.100.1\n' >"/etc/netns/$C/resolv.conf"

  ip -n "$I" addr add 192.0.2.80/32 dev lo; ip -n "$I" addr add 2001:db8:80::80/128 dev lo nodad
  startbg inetweb "$I" "$PY" "$here/echo_http.py" inet-web 192.0.2.80 80
  startbg inetweb6 "$I" "$PY" "$here/echo_http.py" inet-web 2001:db8:80::80 80
  ip -n "$I" addr add 192.0.2.90/32 dev lo; ip -n "$I" addr add 2001:db8:80::90/128 dev lo nodad
  startbg api "$I" "$PY" "$here/echo_http.py" api 192.0.2.90 80
  startbg api6 "$I" "$PY" "$here/echo_http.py" api 2001:db8:80::90 80

  # The exit peer, with its control socket on a private /run/wireguard.
  ip netns exec "$S" unshare --mount --propagation private sh -c '
    set -e
    mount -t tmpfs -o mode=0700 tmpfs /run/wireguard
    setsid wireguard-go -f wgexit </dev/null >>"$1/wgexit.log" 2>&1 &
    echo $! >"$1/pids/wgexit"
    i=0; while [ ! -S /run/wireguard/wgexit.sock ] && [ $i -lt 300 ]; do sleep 0.01; i=$((i+1)); done
    wg set wgexit listen-port 51820 private-key "$1/srv.key" \
      peer "$(cat "$1/cli.pub")" preshared-key "$1/psk" allowed-ips 10.66.66.2/32,fd66::2/128
    ip addr add 10.66.66.1/24 dev wgexit
    ip addr add fd66::1/64 dev wgexit nodad
    ip link set wgexit mtu 1420 up
    setsid wireguard-go -f wgexit2 </dev/null >>"$1/wgexit2.log" 2>&1 &
    echo $! >"$1/pids/wgexit2"
    i=0; while [ ! -S /run/wireguard/wgexit2.sock ] && [ $i -lt 300 ]; do sleep 0.01; i=$((i+1)); done
    wg set wgexit2 listen-port 51822 private-key "$1/srv2.key" \
      peer "$(cat "$1/cli.pub")" allowed-ips 10.67.67.2/32,fd67::2/128
    ip addr add 10.67.67.1/24 dev wgexit2
    ip addr add fd67::1/64 dev wgexit2 nodad
    ip link set wgexit2 mtu 1420 up
  ' sh "$D"
  ip netns exec "$S" nft -f - <<'NFT'
table inet nat {
  chain post {
    type nat hook postrouting priority 100;
    oifname "s0" masquerade
  }
}
NFT
  startbg tunweb "$S" "$PY" "$here/echo_http.py" tunnel-web 10.66.66.1 8080
  startbg tunweb6 "$S" "$PY" "$here/echo_http.py" tunnel-web fd66::1 8080

  for kind in full split; do
    if [ $kind = full ]; then allowed="0.0.0.0/0, ::/0"; else allowed="10.66.66.0/24, fd66::/64, 192.0.2.80/32"; fi
    cat >"$D/$kind.conf" <<CONF
[Interface]
PrivateKey = $(cat "$D/cli.key")
Address = 10.66.66.2/32, fd66::2/128
DNS = 10.66.66.1
MTU = 1420

[Peer]
PublicKey = $(cat "$D/srv.pub")
PresharedKey = $(cat "$D/psk")
Endpoint = 203.0.113.2:51820
AllowedIPs = $allowed
PersistentKeepalive = 25
CONF
  done
  cat >"$D/full2.conf" <<CONF
[Interface]
PrivateKey = $(cat "$D/cli.key")
Address = 10.67.67.2/32, fd67::2/128
DNS = 10.67.67.1
MTU = 1420

[Peer]
PublicKey = $(cat "$D/srv2.pub")
Endpoint = 203.0.113.2:51822
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
CONF
  chmod 600 "$D"/*.conf "$D"/*.key "$D/psk"

  # wait for the echo services
  for i in $(seq 100); do
    if ip netns exec "$C" curl -s -m 1 http://192.0.2.80/ >/dev/null 2>&1; then break; fi
    sleep 0.05
  done
}

down() {
  local n p
  # Everything still running inside our namespaces is ours (daemons of a
  # failed test included): end it by PID.
  for n in $C $I $S $F; do
    [ -e "/run/netns/$n" ] || continue
    for p in $(ip netns pids "$n" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  done
  if [ -d "$D/pids" ]; then
    for f in "$D"/pids/*; do
      [ -f "$f" ] || continue
      p=$(cat "$f"); [ -n "$p" ] && kill "$p" 2>/dev/null || true
      rm -f "$f"
    done
  fi
  sleep 0.2
  for n in $C $I $S $F; do
    [ -e "/run/netns/$n" ] || continue
    for p in $(ip netns pids "$n" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$n" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$C" "$D"
  # the parent folders go too once no other topology uses them
  rmdir "${QUELTA_NETNS_DIR:-/run/quelta-netns}" /etc/netns 2>/dev/null || true
}

case $cmd in
  up) up ;;
  down) down ;;
  dir) echo "$D" ;;
  exec)
    shift 2
    exec ip netns exec "$C" unshare --mount --propagation private sh -c \
      'mkdir -p /run/wireguard && mount -t tmpfs -o mode=0700 tmpfs /run/wireguard && exec "$@"' sh "$@" ;;
  *) echo "usage: $0 up|down|exec|dir PREFIX [CMD…]" >&2; exit 2 ;;
esac
