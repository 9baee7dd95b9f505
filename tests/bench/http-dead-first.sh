#!/usr/bin/env bash
# Time to the first answer from a host whose first address is dead: the
# name resolves to an IPv6 address that drops every SYN, then to an IPv4
# address that answers (a network without IPv6 routing looks like this).
# The HTTP client of BASE (default main) against the work tree's, taking
# turns (farm-bench --vs), in a network and mount namespace of this script's
# own (its own /etc/hosts and firewall; nothing outside it is touched).
#   sudo tests/bench/http-dead-first.sh [BASE] [RUNS]
# Both programs are built the same way from their revision's HTTP sources
# alone (core/http*.cpp, errors.cpp, durations.cpp under src/ or src/base/) and
# tests/bench/http_first_answer.cpp; each run's own figure ("first answer
# after N ms") is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
base=${1:-main}
runs=${2:-5}
[ "$(id -u)" = 0 ] || { echo "http-dead-first: needs root (namespaces)" >&2; exit 1; }
work=$(mktemp -d /tmp/http-dead-first.XXXXXX)
trap 'rm -rf "$work"' EXIT

build() { # SOURCE_TREE OUTPUT
  local files=() base=src
  # Older revisions keep core/ directly under src/, newer ones under src/base/.
  [ -d "$1/src/base/core" ] && base=src/base
  for f in http http_connection http_response_parser errors durations; do
    [ -f "$1/$base/core/$f.cpp" ] && files+=("$1/$base/core/$f.cpp")
  done
  # Http::apiUrl reads the settings, which this program never asks for: the
  # linker drops it with every other unused function.
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -fPIC -ffunction-sections -I"$1/$base" -I/usr/include/qcoro6/qcoro -I/usr/include/qcoro6/QCoro \
    -I/usr/include/qcoro6 \
    $(pkg-config --cflags Qt6Network) "${files[@]}" "$root/tests/bench/http_first_answer.cpp" \
    -Wl,--gc-sections -lQCoro6Core -lQCoro6Network $(pkg-config --libs Qt6Network) -o "$2"
}
mkdir -p "$work/base"
git -C "$root" archive "$base" src | tar -x -C "$work/base"
echo "http-dead-first: building $base and the work tree"
build "$work/base" "$work/before" &
build "$root" "$work/after"
wait $!

cat >"$work/hosts" <<'HOSTS'
127.0.0.1 localhost
2001:db8::2 dead-first.test
192.0.2.1 dead-first.test
HOSTS
# Every line of the name, not only the first.
echo "multi on" >"$work/host.conf"
unshare --net --mount bash -s "$work" "$runs" <<'INNER'
set -euo pipefail
work=$1 runs=$2
mount --make-rprivate /
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/host.conf" /etc/host.conf
ip link set lo up
ip -6 addr add 2001:db8::2/128 dev lo nodad
# The live address: not 127.0.0.1, as the resolver (AI_ADDRCONFIG) leaves out
# IPv4 answers when the machine has no IPv4 address but loopback's.
ip addr add 192.0.2.1/32 dev lo
nft -f - <<'NFT'
table inet dead_first {
  chain in {
    type filter hook input priority 0; policy accept;
    ip6 daddr 2001:db8::2 tcp flags & (syn | ack) == syn drop
  }
}
NFT
python3 -m http.server --bind 192.0.2.1 8080 >/dev/null 2>&1 &
server=$!
trap 'kill $server' EXIT
sleep 0.5
url=http://dead-first.test:8080/
order=$(python3 -c 'import socket
print(" ".join(a[4][0] for a in socket.getaddrinfo("dead-first.test", 8080, 0, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)))')
echo "the resolver's order: $order"
[ "$order" = "2001:db8::2 192.0.2.1" ] || { echo "http-dead-first: not the dead address, then the live one" >&2; exit 1; }
farm-bench -n "$runs" --warmup 0 --timeout 900 --vs "sh -c 'exec $work/before $url >>$work/before.log 2>&1'" \
  -- sh -c "exec $work/after $url >>$work/after.log 2>&1"
echo "after (this tree):"; cat "$work/after.log"
echo "before (base):"; cat "$work/before.log"
INNER
