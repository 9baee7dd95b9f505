#!/usr/bin/env bash
# The Quelta watchdog's costs with its real durations (20 s checks, 20 s grace
# after a connect), in network namespaces of its own (root):
#   - CPU of an idle connected client over 60 s with the watchdog running;
#   - time from a killed tunnel process to the watchdog's recovered tunnel.
# usage (root): tests/bench/quelta-watchdog-bench.sh [BUILD_DIR]   (default: build)
# Prints the FIGURE lines; takes about two minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target quelta_watchdog_bench quelta-devserver quelta-tunneld quelta-tunnel-query -j2 >/dev/null
QUELTA_SOURCE_DIR=$root QUELTA_BINARY_DIR=$build QT_QPA_PLATFORM=offscreen \
  "$build/tests/quelta/quelta_watchdog_bench" 2>&1 | grep -E 'FIGURE|PASS|FAIL|Totals'
