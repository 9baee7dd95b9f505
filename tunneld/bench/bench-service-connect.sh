#!/usr/bin/env bash
# Connect-time benchmark of the client's tunnel service (root; namespaces only).
#
#   tunneld/bench/bench-service-connect.sh [BUILD_DIR] [RUNS]
#
# In one namespace topology (scripts/netns/topology.sh), with the same full
# tunnel configuration, it measures RUNS times and prints the medians of:
#   (a) VeldraVpnService::connect(conf, "ES", id) from the call until it
#       returns (status `connected`, session saved), through TunneldPlugin and
#       quelta-tunneld — tunnel_e2e_service_bench, run inside the client
#       namespace like the client itself
#   (b) the lab's raw shell recipe (optb.sh, fwmark mode: wireguard-go -f,
#       wg setconf from stdin, addresses, wg set fwmark, policy routing,
#       src_valid_mark) until `wg show latest-handshakes` reports the first
#       handshake; (b0) the same recipe until its last command returned
# and the overhead (a − b) against the target: under 50 % of (b) or under
# 30 ms, whichever is larger. The load average is printed with the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-9}
topo=$root/scripts/netns/topology.sh
prefix=qc$(( $$ % 1000000 ))
[ "$(id -u)" -eq 0 ] || { echo "bench-service-connect: needs root (network namespaces)" >&2; exit 1; }
for f in "$build/tunneld/quelta-tunneld" "$build/tunneld/quelta-tunnel-query" \
         "$build/tests/tunnel/tunnel_e2e_service_bench"; do
  [ -x "$f" ] || { echo "bench-service-connect: build $f first (cmake --build $build --target quelta-tunneld quelta-tunnel-query quelta_benches)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quelta-service-bench.XXXXXX)
helper_pid=
finish() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null || true
  "$topo" down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
"$topo" up "$prefix"
dir=$("$topo" dir "$prefix")
conf=$dir/full.conf
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f\n", m}'; }

# (a) the service, inside the client namespace, with its query program on PATH
"$topo" exec "$prefix" "$build/tunneld/quelta-tunneld" --socket "$work/sock" --state-dir "$work/state" \
  --dns file >"$work/helper.log" 2>&1 &
helper_pid=$!
for _ in $(seq 200); do [ -S "$work/sock" ] && break; sleep 0.02; done
"$topo" exec "$prefix" env PATH="$build/tunneld:$PATH" QT_QPA_PLATFORM=offscreen \
  HOME="$work" XDG_CONFIG_HOME="$work/config" \
  "$build/tests/tunnel/tunnel_e2e_service_bench" --socket "$work/sock" --config "$conf" --runs "$runs" \
  | tee "$work/a.txt"
kill "$helper_pid"; wait "$helper_pid" 2>/dev/null || true; helper_pid=
a=$(sed -n 's/^run [0-9]*: service connect \([0-9.]*\) ms$/\1/p' "$work/a.txt" | median)

# (b) the lab's raw recipe (optb.sh up CONFIG fwmark), same configuration, same namespace
grep -v -E '^(Address|DNS|MTU) *=' "$conf" >"$work/wg.conf"
cat >"$work/raw.sh" <<'RAW'
set -e
conf=$1 runs=$2
IF=veldra TABLE=51820 PRIO=31000
now() { date +%s%N; }
ms() { awk -v d=$(($1 - $2)) 'BEGIN { printf "%.1f", d / 1e6 }'; }
for i in $(seq "$runs"); do
  t0=$(now)
  setsid wireguard-go -f $IF </dev/null >/dev/null 2>&1 & pid=$!
  for _ in $(seq 400); do [ -S /var/run/wireguard/$IF.sock ] && break; sleep 0.005; done
  wg setconf $IF /dev/stdin <"$conf"
  ip -4 addr add 10.66.66.2/32 dev $IF; ip -6 addr add fd66::2/128 dev $IF nodad
  ip link set $IF mtu 1420 up
  wg set $IF fwmark $TABLE
  for f in -4 -6; do
    ip $f route add default dev $IF table $TABLE
    ip $f rule add not fwmark $TABLE table $TABLE priority $((PRIO+1))
    ip $f rule add table main suppress_prefixlength 0 priority $PRIO
  done
  sysctl -qw net.ipv4.conf.all.src_valid_mark=1
  t1=$(now)
  # polled every 5 ms, as the helper does (a busy loop would starve wireguard-go)
  while [ "$(wg show $IF latest-handshakes | cut -f2)" = 0 ]; do sleep 0.005; done
  t2=$(now)
  echo "run $i: raw recipe commands $(ms $t1 $t0) ms, handshake $(ms $t2 $t0) ms"
  kill $pid; wait $pid 2>/dev/null || true
  for f in -4 -6; do
    while ip $f rule del priority $PRIO 2>/dev/null; do :; done
    while ip $f rule del priority $((PRIO+1)) 2>/dev/null; do :; done
    ip $f route flush table $TABLE 2>/dev/null || true
  done
  ip link del $IF 2>/dev/null || true
  sleep 0.2
done
RAW
"$topo" exec "$prefix" bash "$work/raw.sh" "$work/wg.conf" "$runs" | tee "$work/b.txt"
b=$(sed -n 's/^run [0-9]*: .*handshake \([0-9.]*\) ms$/\1/p' "$work/b.txt" | median)
b0=$(sed -n 's/^run [0-9]*: raw recipe commands \([0-9.]*\) ms,.*$/\1/p' "$work/b.txt" | median)
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

awk -v a="$a" -v b="$b" -v b0="$b0" -v l1="$load_before" -v l2="$load_after" -v n="$runs" 'BEGIN {
  over = a - b; limit = (b * 0.5 > 30) ? b * 0.5 : 30
  printf "\n%d runs each; load average before: %s, after: %s\n", n, l1, l2
  printf "median (a)  service connect() until it returns:  %.1f ms\n", a
  printf "median (b)  raw recipe until first handshake:    %.1f ms\n", b
  printf "median (b0) raw recipe until its last command:   %.1f ms\n", b0
  printf "ratio a/b: %.2f   overhead a-b: %.1f ms   target: under %.1f ms -> %s\n", a / b, over, limit,
         (over < limit) ? "met" : "NOT met"
}'
