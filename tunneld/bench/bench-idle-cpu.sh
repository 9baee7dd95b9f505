#!/usr/bin/env bash
# CPU the tunnel helper spends while one tunnel is up and idle (root;
# namespaces only).
#
#   tunneld/bench/bench-idle-cpu.sh BASELINE_HELPER [BUILD_DIR] [SECONDS]
#
# In one namespace topology, the baseline helper program and BUILD_DIR's
# quelta-tunneld take turns: each connects the full tunnel (full.conf), waits
# for "connected", then stays idle SECONDS (default 300, five minutes) while
# a client stays subscribed; the helper's own CPU time (user + system, from
# /proc/PID/stat, its children excluded: wireguard-go is the same for both)
# over that window is printed, with the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
baseline=${1:?usage: bench-idle-cpu.sh BASELINE_HELPER [BUILD_DIR] [SECONDS]}
build=${2:-$root/build}
seconds=${3:-300}
topo=$root/scripts/netns/topology.sh
prefix=qi$(( $$ % 1000000 ))
[ "$(id -u)" -eq 0 ] || { echo "bench-idle-cpu: needs root (network namespaces)" >&2; exit 1; }
for f in "$baseline" "$build/tunneld/quelta-tunneld"; do
  [ -x "$f" ] || { echo "bench-idle-cpu: $f is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quelta-idle.XXXXXX)
helper_pid=
finish() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null || true
  "$topo" down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
"$topo" up "$prefix"
dir=$("$topo" dir "$prefix")
tick=$(getconf CLK_TCK)

# Connects through the socket, waits for "connected", stays subscribed and
# idle for the window, and prints the helper's CPU ticks of that window.
cat >"$work/idle.py" <<'PY'
import json, socket, sys, time
sock, conf, pid, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
def ticks():
    f = open("/proc/%s/stat" % pid).read()
    rest = f[f.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])  # utime, stime
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sock)
r = s.makefile("r")
def call(i, method, params=None):
    s.sendall((json.dumps({"id": i, "method": method, "params": params or {}}) + "\n").encode())
call(1, "subscribe")
call(2, "connect", {"config": open(conf).read()})
while True:
    m = json.loads(r.readline())
    if m.get("ok") is False:
        sys.exit("connect failed: %s" % m)
    if m.get("event") == "status" and m.get("status") == "connected":
        break
time.sleep(2)  # the fast polls after a connect are over
t0 = ticks()
time.sleep(seconds)
print(ticks() - t0)
call(3, "disconnect")
PY

measure() { # measure NAME PROGRAM
  local name=$1 program=$2
  rm -rf "$work/state" "$work/sock"
  "$topo" exec "$prefix" "$program" --socket "$work/sock" --state-dir "$work/state" --dns file \
    >>"$work/$name.log" 2>&1 &
  helper_pid=$!
  for _ in $(seq 250); do [ -S "$work/sock" ] && break; sleep 0.02; done
  python3 "$work/idle.py" "$work/sock" "$dir/full.conf" "$helper_pid" "$seconds" >"$work/$name.ticks"
  kill "$helper_pid"; wait "$helper_pid" 2>/dev/null || true; helper_pid=
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
measure baseline "$baseline"
measure candidate "$build/tunneld/quelta-tunneld"
awk -v b="$(cat "$work/baseline.ticks")" -v c="$(cat "$work/candidate.ticks")" -v t="$tick" -v s="$seconds" \
    -v load="$load" 'BEGIN {
  printf "\nhelper CPU while one tunnel is up and idle for %d s (load average %s):\n", s, load
  printf "baseline  %8.2f s  (%.3f %% of one core)\n", b / t, b / t / s * 100
  printf "candidate %8.2f s  (%.3f %% of one core)\n", c / t, c / t / s * 100
  if (c > 0) printf "baseline / candidate: %.1fx\n", b / c; else printf "candidate: under one tick (%.3f s)\n", 1 / t
}'
