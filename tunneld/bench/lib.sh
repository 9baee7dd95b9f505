# Shared steps of the helper's namespace benchmarks (sourced, with $root set
# to the source tree).

# bench_topology NAME LETTER: needs root; a work directory and a topology
# (scripts/netns/topology.sh) named LETTER and this PID; both go, with a
# helper still running, when the script exits. Sets $topo, $prefix, $dir
# (the topology's configurations) and $work.
bench_topology() {
  bench_name=$1
  topo=$root/scripts/netns/topology.sh
  prefix=$2$(($$ % 1000000))
  [ "$(id -u)" -eq 0 ] || { echo "$bench_name: needs root (network namespaces)" >&2; exit 1; }
  work=$(mktemp -d "/tmp/quelta-$bench_name.XXXXXX")
  helper_pid=
  trap bench_finish EXIT
  "$topo" up "$prefix"
  dir=$("$topo" dir "$prefix")
}

bench_finish() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null || true
  "$topo" down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
}

# bench_need FILE…: each must be an executable.
bench_need() {
  for f; do
    [ -x "$f" ] || { echo "$bench_name: $f is missing (the benches are built on request: cmake --build BUILD --target quelta_benches)" >&2; exit 1; }
  done
}

# bench_start_helper PROGRAM LOG: the helper in the client namespace (socket
# $work/sock, state $work/state, DNS in the namespace's resolv.conf), once its
# socket is there. Sets $helper_pid.
bench_start_helper() {
  rm -rf "$work/state" "$work/sock"
  "$topo" exec "$prefix" "$1" --socket "$work/sock" --state-dir "$work/state" --dns file >>"$2" 2>&1 &
  helper_pid=$!
  for _ in $(seq 250); do [ -S "$work/sock" ] && break; sleep 0.02; done
}

bench_stop_helper() {
  kill "$helper_pid"
  wait "$helper_pid" 2>/dev/null || true
  helper_pid=
}

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f\n", m}'; }
