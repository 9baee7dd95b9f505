#!/usr/bin/env bash
# Side-by-side cost of two builds of the tunnel helper (root; namespaces only).
#
#   tunneld/bench/bench-compare.sh BASELINE_HELPER [BUILD_DIR] [RUNS]
#
# In one namespace topology (scripts/netns/topology.sh) and in one run, the
# baseline helper program (say the one built from main) and BUILD_DIR's
# quelta-tunneld take turns, ROUNDS times RUNS connects each, driven by the
# same quelta-tunneld-bench: connect to full.conf until "connected" (first
# handshake), then a replacing connect to full2.conf (the second server) until
# "connected" again, then disconnect. Prints the medians of both helpers and
# the relative cost of the candidate, and the limit: wireguard-go alone from
# its start to its first handshake with the same configuration, set through
# its control socket (tunneld/bench/wg_alone.py: no routes, no firewall, no
# other program), ROUNDS times RUNS in the same topology.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
baseline=${1:?usage: bench-compare.sh BASELINE_HELPER [BUILD_DIR] [RUNS]}
build=${2:-$root/build}
runs=${3:-5}
rounds=${ROUNDS:-3}
# shellcheck source=lib.sh
. "$root/tunneld/bench/lib.sh"
bench_topology bench-compare qx
bench_need "$baseline" "$build/tunneld/quelta-tunneld" "$build/tunneld/quelta-tunneld-bench"

measure() { # measure NAME PROGRAM
  bench_start_helper "$2" "$work/$1.log"
  "$build/tunneld/quelta-tunneld-bench" --socket "$work/sock" --config "$dir/full.conf" \
    --switch "$dir/full2.conf" --runs "$runs" >>"$work/$1.txt"
  bench_stop_helper
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
for r in $(seq "$rounds"); do
  measure baseline "$baseline"
  measure candidate "$build/tunneld/quelta-tunneld"
done

"$topo" exec "$prefix" python3 "$root/tunneld/bench/wg_alone.py" "$dir/full.conf" $((runs * rounds)) \
  >"$work/limit.txt"
sed -n 's/^run [0-9]*: first handshake \([0-9.]*\) ms$/\1/p' "$work/limit.txt" | median >"$work/limit"

for name in baseline candidate; do
  sed -n 's/^run [0-9]*: connect accepted .* connected \([0-9.]*\) ms$/\1/p' "$work/$name.txt" | median \
    >"$work/$name.connect"
  sed -n 's/^run [0-9]*: replacing connect connected \([0-9.]*\) ms$/\1/p' "$work/$name.txt" | median \
    >"$work/$name.switch"
done
awk -v lim="$(cat "$work/limit")" -v bc="$(cat "$work/baseline.connect")" -v cc="$(cat "$work/candidate.connect")" \
    -v bs="$(cat "$work/baseline.switch")" -v cs="$(cat "$work/candidate.switch")" \
    -v n=$((runs * rounds)) -v load="$load" 'BEGIN {
  printf "\n%d connects per helper, load average %s\n", n, load
  printf "connect until connected:           baseline %7.1f ms   candidate %7.1f ms   cost %+.1f %%\n", bc, cc, (cc - bc) / bc * 100
  printf "replacing connect until connected: baseline %7.1f ms   candidate %7.1f ms   cost %+.1f %%\n", bs, cs, (cs - bs) / bs * 100
  printf "limit, wireguard-go alone:         %7.1f ms   baseline %.2fx   candidate %.2fx\n", lim, bc / lim, cc / lim
}'
