#!/usr/bin/env bash
# Two small LANs added to a topology made by topology.sh (run `topology.sh up
# PREFIX` first; `lans.sh down` before `topology.sh down`):
#
#   P-exit ── lan0 192.168.77.1/24 ── P-slan: 192.168.77.10, "server-lan sees IP" on :80
#             (the inviting server's own LAN: reachable from the client only
#              through the tunnel; the exit forwards, it does not NAT towards it)
#   P-cli  ── lan0 192.168.50.2/24 ── P-clan: 192.168.50.10, "client-lan sees IP" on :80
#             (the user's own LAN, reachable only directly)
#
# With `overlap` the client's LAN is the same network as the server's:
# P-cli lan0 192.168.77.2/24 and the client-LAN host 192.168.77.20 — the case
# where a split route must not take the user's own LAN away.
#
# usage (root): lans.sh up PREFIX [overlap] | down PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}
P=${2:-}
mode=${3:-}
[[ $P =~ ^[A-Za-z0-9]{1,8}$ ]] || { echo "usage: $0 up PREFIX [overlap] | down PREFIX" >&2; exit 2; }
D=${QUELTA_NETNS_DIR:-/run/quelta-netns}/$P
C=$P-cli S=$P-exit SL=$P-slan CL=$P-clan
PY=$(command -v /usr/bin/python3 || command -v python3)

startbg() { # startbg NAME NS CMD…
  local name=$1 ns=$2; shift 2
  ip netns exec "$ns" setsid "$@" </dev/null >>"$D/$name.log" 2>&1 &
  echo $! >"$D/pids/$name"
}

up() {
  [ -e "/run/netns/$C" ] && [ -e "/run/netns/$S" ] || { echo "lans.sh: run topology.sh up $P first" >&2; exit 1; }
  down >/dev/null 2>&1 || true
  mkdir -p "$D/pids"
  local cnet=192.168.50 chost=10
  if [ "$mode" = overlap ]; then cnet=192.168.77 chost=20; fi

  ip netns add "$SL"; ip -n "$SL" link set lo up
  ip link add lan0 netns "$S" type veth peer name up0 netns "$SL"
  ip -n "$S" addr add 192.168.77.1/24 dev lan0; ip -n "$S" link set lan0 up
  ip -n "$SL" addr add 192.168.77.10/24 dev up0; ip -n "$SL" link set up0 up
  ip -n "$SL" route add default via 192.168.77.1
  startbg slanweb "$SL" "$PY" "$here/echo_http.py" server-lan 192.168.77.10 80

  ip netns add "$CL"; ip -n "$CL" link set lo up
  ip link add lan0 netns "$C" type veth peer name up0 netns "$CL"
  ip -n "$C" addr add "$cnet.2/24" dev lan0; ip -n "$C" link set lan0 up
  ip -n "$CL" addr add "$cnet.$chost/24" dev up0; ip -n "$CL" link set up0 up
  startbg clanweb "$CL" "$PY" "$here/echo_http.py" client-lan "$cnet.$chost" 80

  for _ in $(seq 100); do
    ip netns exec "$C" curl -s -m 1 "http://$cnet.$chost/" >/dev/null 2>&1 && break
    sleep 0.05
  done
  echo "SERVER_LAN_HOST=192.168.77.10"
  echo "CLIENT_LAN_HOST=$cnet.$chost"
}

down() {
  local n p f
  for f in "$D"/pids/slanweb "$D"/pids/clanweb; do
    [ -f "$f" ] || continue
    p=$(cat "$f"); [ -n "$p" ] && kill "$p" 2>/dev/null || true
    rm -f "$f"
  done
  for n in $SL $CL; do
    [ -e "/run/netns/$n" ] || continue
    for p in $(ip netns pids "$n" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$n" 2>/dev/null || true
  done
  # The peers' ends (lan0 in P-cli / P-exit) vanish with the namespaces.
}

case $cmd in
  up) up ;;
  down) down ;;
  *) echo "usage: $0 up PREFIX [overlap] | down PREFIX" >&2; exit 2 ;;
esac
