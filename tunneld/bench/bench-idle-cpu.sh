#!/usr/bin/env bash
# CPU the tunnel helper spends while one tunnel is up and idle (root;
# namespaces only).
#
#   tunneld/bench/bench-idle-cpu.sh BASELINE_HELPER [BUILD_DIR] [SECONDS]
#
# In one namespace topology, the baseline helper program and BUILD_DIR's
# quelta-tunneld take turns: each connects the full tunnel (full.conf), waits
# for "connected", then stays idle SECONDS (default 300, five minutes) while
# a client stays subscribed; the helper's own CPU time (all its threads, from
# /proc/PID/task/*/schedstat in nanoseconds; its children excluded:
# wireguard-go is the same for both)
# over that window is printed, with the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
baseline=${1:?usage: bench-idle-cpu.sh BASELINE_HELPER [BUILD_DIR] [SECONDS]}
build=${2:-$root/build}
seconds=${3:-300}
# shellcheck source=lib.sh
. "$root/tunneld/bench/lib.sh"
bench_topology bench-idle-cpu qi
bench_need "$baseline" "$build/tunneld/quelta-tunneld"

# Connects through the socket, waits for "connected", stays subscribed and
# idle for the window, and prints the helper's CPU time of that window (ns).
cat >"$work/idle.py" <<'PY'
import json, os, socket, sys, time
sock, conf, pid, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
def cpu_ns():  # time on a CPU, all threads (schedstat: nanoseconds, not ticks)
    total = 0
    for t in os.listdir("/proc/%s/task" % pid):
        total += int(open("/proc/%s/task/%s/schedstat" % (pid, t)).read().split()[0])
    return total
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
t0 = cpu_ns()
time.sleep(seconds)
print(cpu_ns() - t0)
call(3, "disconnect")
PY

measure() { # measure NAME PROGRAM
  bench_start_helper "$2" "$work/$1.log"
  python3 "$work/idle.py" "$work/sock" "$dir/full.conf" "$helper_pid" "$seconds" >"$work/$1.ns"
  bench_stop_helper
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
measure baseline "$baseline"
measure candidate "$build/tunneld/quelta-tunneld"
awk -v b="$(cat "$work/baseline.ns")" -v c="$(cat "$work/candidate.ns")" -v s="$seconds" \
    -v load="$load" 'BEGIN {
  printf "\nhelper CPU while one tunnel is up and idle for %d s (load average %s):\n", s, load
  printf "baseline  %9.4f s  (%.4f %% of one core)\n", b / 1e9, b / 1e9 / s * 100
  printf "candidate %9.4f s  (%.4f %% of one core)\n", c / 1e9, c / 1e9 / s * 100
  printf "baseline / candidate: %.1fx\n", b / c
}'
