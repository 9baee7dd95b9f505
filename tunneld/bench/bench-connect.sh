#!/usr/bin/env bash
# Connect-time benchmark of the Linux tunnel helper (root; namespaces only).
#
#   tunneld/bench/bench-connect.sh [BUILD_DIR] [RUNS]
#
# In one namespace topology (scripts/netns/topology.sh), with the same full
# tunnel configuration, it measures RUNS times and prints the medians of:
#   (a) plug-in connect() through quelta-tunneld until the status event
#       "connected" (first handshake seen)    — quelta-tunneld-bench
#   (b) the raw shell recipe of the tunnel lab (wireguard-go -f, wg setconf
#       from stdin, ip addresses, fwmark policy routing) until
#       `wg show latest-handshakes` reports the first handshake
# and the helper's overhead (a − b) against the target: under 50 % of (b)
# or under 30 ms, whichever is larger.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-9}
topo=$root/scripts/netns/topology.sh
prefix=qb$$
[ "$(id -u)" -eq 0 ] || { echo "bench-connect: needs root (network namespaces)" >&2; exit 1; }
for f in "$build/tunneld/quelta-tunneld" "$build/tunneld/quelta-tunneld-bench"; do
  [ -x "$f" ] || { echo "bench-connect: build $f first (cmake --build $build --target quelta-tunneld quelta_benches)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quelta-bench.XXXXXX)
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

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f\n", m}'; }

# (a) plug-in + helper
"$topo" exec "$prefix" "$build/tunneld/quelta-tunneld" --socket "$work/sock" --state-dir "$work/state" \
  --dns file >"$work/helper.log" 2>&1 &
helper_pid=$!
for _ in $(seq 200); do [ -S "$work/sock" ] && break; sleep 0.02; done
"$build/tunneld/quelta-tunneld-bench" --socket "$work/sock" --config "$conf" --runs "$runs" | tee "$work/a.txt"
kill "$helper_pid"; wait "$helper_pid" 2>/dev/null || true; helper_pid=
a=$(sed -n 's/^run [0-9]*: .*connected \([0-9.]*\) ms$/\1/p' "$work/a.txt" | median)

# (b) the lab's raw recipe, same configuration, same namespace
grep -v -E '^(Address|DNS|MTU) *=' "$conf" | sed 's/^\[Interface\]$/[Interface]\nFwMark = 51820/' >"$work/wg.conf"
cat >"$work/raw.sh" <<'RAW'
set -e
conf=$1 runs=$2
now() { date +%s%N; }
for i in $(seq "$runs"); do
  t0=$(now)
  wireguard-go -f veldra </dev/null >/dev/null 2>&1 & pid=$!
  while [ ! -S /run/wireguard/veldra.sock ]; do sleep 0.001; done
  wg setconf veldra /dev/stdin <"$conf"
  ip -4 addr add 10.66.66.2/32 dev veldra; ip -6 addr add fd66::2/128 dev veldra nodad
  ip link set veldra mtu 1420 up
  for f in -4 -6; do
    ip $f route add default dev veldra table 51820
    ip $f rule add not fwmark 51820 table 51820 priority 31001
    ip $f rule add table main suppress_prefixlength 0 priority 31000
  done
  # polled every 5 ms, as the helper does (a busy loop would starve wireguard-go)
  while [ "$(wg show veldra latest-handshakes | cut -f2)" = 0 ]; do sleep 0.005; done
  t1=$(now)
  echo "run $i: raw recipe handshake $(awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1e6 }') ms"
  kill $pid; wait $pid 2>/dev/null || true
  for f in -4 -6; do
    ip $f rule del priority 31000 2>/dev/null || true; ip $f rule del priority 31001 2>/dev/null || true
    ip $f route flush table 51820 2>/dev/null || true
  done
  ip link del veldra 2>/dev/null || true
  sleep 0.2
done
RAW
"$topo" exec "$prefix" bash "$work/raw.sh" "$work/wg.conf" "$runs" | tee "$work/b.txt"
b=$(sed -n 's/^run [0-9]*: raw recipe handshake \([0-9.]*\) ms$/\1/p' "$work/b.txt" | median)

awk -v a="$a" -v b="$b" 'BEGIN {
  over = a - b; limit = (b * 0.5 > 30) ? b * 0.5 : 30
  printf "\nmedian (a) plug-in + helper until connected: %.1f ms\n", a
  printf "median (b) raw recipe until first handshake:  %.1f ms\n", b
  printf "ratio a/b: %.2f   helper overhead: %.1f ms   target: under %.1f ms -> %s\n", a / b, over, limit,
         (over < limit) ? "met" : "NOT met"
}'
