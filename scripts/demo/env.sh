#!/usr/bin/env bash
# The whole system in network namespaces, for scripts/run and the Veldra
# end-to-end test. Never touches the machine's own routes: everything lives in
# the namespaces of scripts/netns/topology.sh.
#
#   env.sh up PREFIX STATE BUILD [USER]   build it; prints KEY=VALUE lines (also in STATE/env)
#   env.sh down PREFIX STATE              remove everything `up` made (idempotent)
#
# What `up` adds to the topology:
#   - in PREFIX-exit, a second WireGuard peer "wgd-PREFIX" on 203.0.113.2:51821
#     (tunnel 10.77.0.1/24) whose client keys the dev server registers;
#   - in PREFIX-inet, quelta-devserver on 192.0.2.10:8000 (the "public" back
#     end, probes and IP echo), with its control API, and a DNS server on
#     every address of the router (scripts/netns/tiny_dns.py);
#   - in PREFIX-cli, quelta-tunneld on STATE/tunneld.sock (USER may use it),
#     unless QUELTA_ENV_TUNNELD=0 (a caller that starts its own helper);
#   - STATE/home: a HOME whose settings.ini points the client at all this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
topo=$root/scripts/netns/topology.sh
cmd=${1:-}; P=${2:-}; STATE=${3:-}
[[ $P =~ ^[A-Za-z0-9]{1,8}$ && -n $STATE ]] || { echo "usage: $0 up|down PREFIX STATE [BUILD] [USER]" >&2; exit 2; }
WG=wgd$P
API=http://192.0.2.10:8000

pidfile() { echo "$STATE/pids/$1"; }
startbg() { # startbg NAME CMD… (the command already enters its namespace)
  local name=$1; shift
  setsid "$@" </dev/null >>"$STATE/$name.log" 2>&1 &
  echo $! >"$(pidfile "$name")"
}

up() {
  local build=${4:?build dir} user=${5:-root}
  # The back end and the helper may come from another build of the same tree.
  local tools=${QUELTA_TOOLS_BUILD:-$build}
  down >/dev/null 2>&1 || true
  mkdir -p "$STATE/pids" "$STATE/home/.config/quelta"
  chmod 755 "$STATE"
  bash "$topo" up "$P"

  # The dev server's WireGuard exit.
  umask 077
  wg genkey >"$STATE/exit.key"
  umask 022
  ip netns exec "$P-exit" setsid wireguard-go -f "$WG" </dev/null >>"$STATE/exit.log" 2>&1 &
  echo $! >"$(pidfile exit)"
  for _ in $(seq 300); do [ -S "/run/wireguard/$WG.sock" ] && break; sleep 0.01; done
  ip netns exec "$P-exit" wg set "$WG" listen-port 51821 private-key "$STATE/exit.key"
  ip -n "$P-exit" addr add 10.77.0.1/24 dev "$WG"
  ip -n "$P-exit" link set "$WG" mtu 1420 up

  # The back end, on the "public internet".
  ip -n "$P-inet" addr add 192.0.2.10/32 dev lo
  cat >"$STATE/devserver.json" <<JSON
{
  "control_api": true,
  "access_token_ttl_s": 900,
  "status_push_interval_s": 0,
  "web_site_url": "$API",
  "upload_dir": "$STATE/uploads",
  "wireguard": {
    "endpoint": "203.0.113.2:51821",
    "client_pool": "10.77.0.0/24",
    "dns": "198.51.100.1",
    "allowed_ips": "${QUELTA_ENV_ALLOWED_IPS:-0.0.0.0/0, ::/0}",
    "exit_interface": "$WG",
    "exit_netns": "$P-exit"
  }
}
JSON
  mkdir -p "$STATE/uploads"
  startbg devserver ip netns exec "$P-inet" "$tools/devserver/quelta-devserver" --host 192.0.2.10 --port 8000 \
    --seed "$root/devserver/seed/accounts.json" --settings "$STATE/devserver.json"

  # The resolver the tunnel's configuration names (198.51.100.1, the router):
  # it answers every question, so "Check my protection" sees where DNS
  # answers travel.
  startbg dns ip netns exec "$P-inet" python3 "$root/scripts/netns/tiny_dns.py"

  # The tunnel helper, in the client's namespace.
  [ "${QUELTA_ENV_TUNNELD:-1}" = 0 ] || startbg tunneld bash "$topo" exec "$P" "$tools/tunneld/quelta-tunneld" --socket "$STATE/tunneld.sock" \
    --state-dir "$STATE/tunneld-state" --allow-uid "$user" --dns file

  # The client's settings: back end, probes, IP echo and latency inside the topology.
  cat >"$STATE/home/.config/quelta/settings.ini" <<INI
[General]
api_base_url=$API
web_site_url=$API
connectivity_check_url=$API/generate_204
captive_portal_url=$API/hotspot-detect.html
ip_echo_url=$API/ip/
ip_echo6_url=http://[2001:db8:80::80]/
latency_host=192.0.2.80
latency_port=80
dns_resolver=198.51.100.1
tunnel_socket=$STATE/tunneld.sock
INI
  chown -R "$user" "$STATE/home"

  for _ in $(seq 200); do
    if ip netns exec "$P-cli" curl -s -m 1 "$API/api/ping/" >/dev/null 2>&1 &&
      { [ -S "$STATE/tunneld.sock" ] || [ "${QUELTA_ENV_TUNNELD:-1}" = 0 ]; }; then
      break
    fi
    sleep 0.05
  done
  ip netns exec "$P-cli" curl -s -m 2 "$API/api/ping/" >/dev/null || { echo "env.sh: the dev server does not answer" >&2; exit 1; }
  [ -S "$STATE/tunneld.sock" ] || [ "${QUELTA_ENV_TUNNELD:-1}" = 0 ] || { echo "env.sh: quelta-tunneld did not start (see $STATE/tunneld.log)" >&2; exit 1; }
  {
    echo "API=$API"
    echo "CONTROL=$API/__control/"
    echo "HOME_DIR=$STATE/home"
    echo "TUNNEL_SOCKET=$STATE/tunneld.sock"
    echo "CLIENT_NS=$P-cli"
    echo "TUNNEL_ECHO_IP=203.0.113.2"
    echo "DIRECT_ECHO_IP=198.51.100.2"
  } | tee "$STATE/env"
}

down() {
  local f p
  # The helper first (SIGTERM removes its tunnel), then the dev server (it
  # withdraws the keys it registered), then everything else we started.
  for name in tunneld devserver exit; do
    f=$(pidfile "$name")
    [ -f "$f" ] || continue
    p=$(cat "$f")
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
  sleep 0.3
  for f in "$STATE"/pids/*; do
    [ -f "$f" ] || continue
    p=$(cat "$f"); [ -n "$p" ] && kill -9 "$p" 2>/dev/null || true
    rm -f "$f"
  done
  bash "$topo" down "$P" || true
  rm -f "/run/wireguard/$WG.sock" "$STATE/tunneld.sock"
}

case $cmd in
  up) up "$@" ;;
  down) down ;;
  *) echo "usage: $0 up|down PREFIX STATE [BUILD] [USER]" >&2; exit 2 ;;
esac
