#!/usr/bin/env bash
# The package end to end, the way a person installs and uses it on a Debian
# desktop, without changing this machine:
#  1. a throw-away root: a copy-on-write view of this machine's root
#     (overlayfs, changes kept in memory) in a private mount namespace;
#  2. apt installs the built .deb there with its dependencies (the postinst
#     creates the group and enables the units);
#  3. quelta-tunneld starts the way its units start it, in the client's
#     network namespace of the development topology (scripts/demo/env.sh):
#     the socket made "by the service manager" as quelta-tunneld.socket says
#     and handed over as descriptor 3, then the helper under the service's
#     sandbox settings that can be applied without systemd;
#  4. the installed client starts as a member of the group; the member signs
#     in, connects a country and disconnects; a user outside the group is
#     refused by the helper and sees the message that says how to get access;
#  5. a full tunnel is wanted (root connects one) while traffic keeps
#     trying to leave in clear: the package is upgraded (its maintainer
#     scripts run) and the helper restarted as systemd would for it, and
#     nothing leaves in clear; the block holds through it all;
#  6. the package is purged, with the packages it pulled in: its removal
#     lifts the block (the network is exactly as before the connect), and
#     nothing of it remains (files, unit links, group).
#
#   install-check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  build=$1 src=$2
  [ "$(id -u)" = 0 ] || { echo "SKIP: the install check needs root"; exit 77; }
  for tool in unshare nsenter chroot setpriv apt-get dpkg-query runuser useradd /usr/bin/python3 wireguard-go; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
  done
  grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
  grep -qw overlay /proc/filesystems || { echo "SKIP: no overlay file system"; exit 77; }
  deb=$(ls "$build"/packages/quelta_*.deb)
  P=k$$
  state=$(mktemp -d /tmp/quelta-pkg.XXXXXX)
  chmod 755 "$state"
  cleanup() {
    # The check's own verdict stands: a clean-up step that fails (a busy
    # mount, a namespace already gone) says so and changes nothing.
    local rc=$?
    set +e
    # The logs stay in the build directory for a look after a failure.
    rm -rf "$build/package-install-check" && mkdir -p "$build/package-install-check"
    cp "$state"/*.log "$state"/*.png "$state"/env/*.log "$build/package-install-check/" 2>/dev/null || true
    QUELTA_ENV_TUNNELD=0 bash "$src/scripts/demo/env.sh" down "$P" "$state/env" >/dev/null 2>&1 || true
    rm -rf "$state" || echo "note: could not remove $state"
    exit "$rc"
  }
  trap cleanup EXIT
  QUELTA_ENV_TUNNELD=0 bash "$src/scripts/demo/env.sh" up "$P" "$state/env" "$build" root >/dev/null
  rc=0
  unshare --mount --propagation private bash "$0" --inner "$build" "$src" "$state" "$P" "$deb" || rc=$?
  [ "$rc" = 0 ] || echo "FAIL: the install check ended with status $rc (the step above it, or a FAIL line, says where)"
  exit "$rc"
fi

shift
build=$1 src=$2 state=$3 P=$4 deb=$5
root=$state/root
API=http://192.0.2.10:8000
fail=0
bad() { echo "FAIL: $*"; fail=1; }
step() { echo; echo "== $*"; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

step "throw-away root"
mkdir -p "$root" "$state/rw"
mount -t tmpfs -o mode=0755 tmpfs "$state/rw"
mkdir "$state/rw/upper" "$state/rw/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$state/rw/upper,workdir=$state/rw/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mkdir -p "$root/run/lock" "$root/run/check"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
cp "$deb" "$root/run/check/quelta.deb"
cp "$build/tests/package/package_client_session" "$root/run/check/"
chmod 755 "$root/run/check" "$root/run/check/package_client_session"
chmod 644 "$root/run/check/quelta.deb"
in_root dpkg-query -W -f='${Package}\n' | sort >"$state/packages-before"

step "apt install"
if ! in_root apt-get install -y -q --no-install-recommends /run/check/quelta.deb >"$state/apt-install.log" 2>&1; then
  # Package lists may be missing on a fresh machine: fetch them once.
  in_root apt-get update -q >/dev/null 2>&1 || true
  in_root apt-get install -y -q --no-install-recommends /run/check/quelta.deb >"$state/apt-install.log" 2>&1 ||
    { cat "$state/apt-install.log"; echo "FAIL: apt could not install the package"; exit 1; }
fi
grep -E '^(Setting up|Selecting)|adduser' "$state/apt-install.log" || true
in_root dpkg-query -W -f='${Package}\n' | sort >"$state/packages-after"
pulled=$(comm -13 "$state/packages-before" "$state/packages-after" | grep -vx quelta || true)
echo "pulled in: ${pulled:-nothing}"
grep -q 'sudo adduser YOUR-USER-NAME quelta' "$state/apt-install.log" || bad "postinst does not say how to join the group"
gid=$(in_root getent group quelta | cut -d: -f3) || true
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || bad "no system group quelta (gid '${gid:-}')"
for link in sockets.target.wants/quelta-tunneld.socket multi-user.target.wants/quelta-tunneld.service; do
  [ -L "$root/etc/systemd/system/$link" ] || bad "unit not enabled: $link"
done
in_root systemd-analyze verify quelta-tunneld.socket quelta-tunneld.service || bad "installed units do not verify"
for f in /usr/bin/quelta /usr/bin/quelta-tunnel-query /usr/sbin/quelta-tunneld; do
  [ -x "$root$f" ] || bad "$f not installed"
done
[ ! -e "$root/usr/bin/quelta-devserver" ] || bad "the development back end was installed"

step "tunnel helper, started as its units would"
unit=$root/lib/systemd/system/quelta-tunneld.service
socket_unit=$root/lib/systemd/system/quelta-tunneld.socket
last() { sed -n "s/^$1=//p" "$2" | tail -1; }
every() { sed -n "s/^$1=//p" "$2" | tr '\n' ' '; }
listen=$(last ListenStream "$socket_unit")
sock_mode=$(last SocketMode "$socket_unit")
sock_group=$(last SocketGroup "$socket_unit")
exec_start=$(last ExecStart "$unit")
exec_pre=$(last ExecStartPre "$unit")
caps=$(last CapabilityBoundingSet "$unit" | tr 'A-Z' 'a-z' | sed 's/cap_//g; s/^/+/; s/ /,+/g')
runtime_dir=$(last RuntimeDirectory "$unit")
runtime_preserve=$(last RuntimeDirectoryPreserve "$unit")
runtime_mode=$(last RuntimeDirectoryMode "$unit")
umask_value=$(last UMask "$unit")
core=$(last LimitCORE "$unit")
rw_paths=$(every ReadWritePaths "$unit")
[ "$(last ProtectSystem "$unit")" = strict ] && [ "$(last ProtectHome "$unit")" = yes ] &&
  [ "$(last PrivateTmp "$unit")" = yes ] && [ "$(last NoNewPrivileges "$unit")" = yes ] ||
  bad "the unit's sandbox settings changed: update this check"
# ExecStartPre with "+" runs outside the sandbox.
in_root sh -c "${exec_pre#+}"
{
  echo "set -e"
  echo "mkdir -p -m $runtime_mode /run/$runtime_dir"
  echo "# /sys of the helper's own network namespace, as a service sees it"
  echo "mount -t sysfs sysfs /sys"
  echo "# PrivateTmp"
  echo "mount -t tmpfs -o mode=1777 tmpfs /tmp; mount -t tmpfs -o mode=1777 tmpfs /var/tmp"
  echo "# ProtectHome"
  echo "for d in /home /root /run/user; do [ -d \$d ] && mount -t tmpfs -o ro,mode=0 tmpfs \$d || true; done"
  echo "# ProtectSystem=strict with the writable paths"
  echo "for p in /run/$runtime_dir $rw_paths; do q=\${p#-}; [ -e \$q ] || [ \$q != \$p ] || exit 1; [ -e \$q ] && mount --bind \$q \$q; done"
  echo "mount -o remount,bind,ro /; mount -o remount,bind,ro /run"
  echo "umask $umask_value"
  echo "ulimit -c $core"
  echo "exec setpriv --no-new-privs --bounding-set=-all,$caps --inh-caps=-all $exec_start"
} >"$root/run/check/unit-sandbox.sh"
cat "$root/run/check/unit-sandbox.sh"
# The activator goes into the throw-away root: the source tree may live where
# the root does not show it (a clone under /tmp).
cp "$src/tests/package/activate.py" "$root/run/check/activate.py"
start_helper() {
  local seen
  seen=$(grep -c listening "$state/tunneld.log" 2>/dev/null || true)
  setsid nsenter --net="/run/netns/$P-cli" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /usr/bin/python3 /run/check/activate.py "$listen" "$sock_mode" "$sock_group" -- \
    unshare --mount --propagation private /bin/sh /run/check/unit-sandbox.sh \
    </dev/null >>"$state/tunneld.log" 2>&1 &
  helper=$!
  for _ in $(seq 300); do
    [ "$(grep -c listening "$state/tunneld.log" || true)" -gt "${seen:-0}" ] && break
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
  done
}
# SIGTERM, as systemd stops the service; its runtime directory goes unless
# the unit preserves it.
stop_helper() {
  kill "$helper" 2>/dev/null && wait "$helper" 2>/dev/null || true
  [ "$runtime_preserve" = yes ] || rm -rf "$root/run/$runtime_dir"
}
start_helper
trap stop_helper EXIT
cat "$state/tunneld.log"
grep -q 'socket from the service manager' "$state/tunneld.log" || { bad "the helper did not start"; exit 1; }
sock_owner=$(in_root stat -c '%a %U %G' "$listen")
[ "$sock_owner" = "660 root quelta" ] || bad "socket is $sock_owner"
grep -q '^CapBnd:.*0000000000001000$' "/proc/$helper/status" || bad "capabilities: $(grep CapBnd "/proc/$helper/status")"
grep -q '^NoNewPrivs:.*1$' "/proc/$helper/status" || bad "no-new-privileges not set"

step "users"
in_root useradd -m -s /bin/sh -G quelta qmember
in_root useradd -m -s /bin/sh qoutsider
for u in qmember qoutsider; do
  mkdir -p "$root/home/$u/.config/quelta" "$root/tmp/xdg-$u"
  cat >"$root/home/$u/.config/quelta/settings.ini" <<INI
[General]
api_base_url=$API
web_site_url=$API
connectivity_check_url=$API/generate_204
captive_portal_url=$API/hotspot-detect.html
ip_echo_url=$API/ip/
latency_host=192.0.2.80
latency_port=80
dns_resolver=198.51.100.1
INI
  in_root chown -R "$u:" "/home/$u" "/tmp/xdg-$u"
  chmod 700 "$root/tmp/xdg-$u"
done
as_user() { # as_user USER ROLE PROGRAM…
  local user=$1 role=$2; shift 2
  nsenter --net="/run/netns/$P-cli" chroot "$root" runuser -u "$user" -- env -i \
    PATH=/usr/bin:/bin HOME="/home/$user" XDG_RUNTIME_DIR="/tmp/xdg-$user" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    QUELTA_PKG_ROLE="$role" QUELTA_PKG_API=$API QUELTA_PKG_DIRECT_IP=198.51.100.2 QUELTA_PKG_TUNNEL_IP=203.0.113.2 \
    "$@"
}

step "the installed client starts as the group member"
# On a virtual display when there is one (a screenshot is kept beside the
# logs), else on Qt's offscreen platform.
display=()
if command -v Xvfb >/dev/null && command -v import >/dev/null; then
  dnum=$((100 + $$ % 800))
  setsid nsenter --net="/run/netns/$P-cli" chroot "$root" Xvfb ":$dnum" -screen 0 1280x800x24 -nolisten tcp \
    </dev/null >"$state/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -S "$root/tmp/.X11-unix/X$dnum" ] && break; sleep 0.1; done
  display=(env DISPLAY=":$dnum" QT_QPA_PLATFORM=xcb)
fi
descendants() { local c; for c in $(pgrep -P "$1" || true); do echo "$c"; descendants "$c"; done; }
seen=$(grep -c 'GET /api/ping/' "$state/env/devserver.log" || true)
as_user qmember "" "${display[@]}" /usr/bin/quelta >"$state/client.log" 2>&1 &
client=$!
for _ in $(seq 600); do
  [ "$(grep -c 'GET /api/ping/' "$state/env/devserver.log" || true)" -gt "$seen" ] && break
  kill -0 "$client" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$client" 2>/dev/null && [ "$(grep -c 'GET /api/ping/' "$state/env/devserver.log" || true)" -gt "$seen" ]; then
  # The user is the throw-away root's: compare numeric ids.
  client_uid=$(for p in $(descendants "$client"); do
    [ "$(ps -o comm= -p "$p" 2>/dev/null)" = quelta ] && ps -o uid= -p "$p" | tr -d ' '; done | head -1)
  echo "quelta runs as uid ${client_uid:-?} and reached the back end"
  [ -n "$client_uid" ] && [ "$client_uid" = "$(in_root id -u qmember)" ] ||
    bad "the installed client does not run as the desktop user"
  if [ -n "${xvfb:-}" ]; then
    # A picture for a person to look at, not a check: the login page, shortly after start.
    sleep 4
    chroot "$root" env DISPLAY=":$dnum" import -window root /run/check/installed-client.png 2>/dev/null &&
      cp "$root/run/check/installed-client.png" "$state/installed-client.png" && echo "screenshot: installed-client.png"
  fi
else
  cat "$state/client.log"
  tail -5 "$state/env/devserver.log"
  bad "the installed client did not start"
fi
for p in $(descendants "$client") "$client"; do kill "$p" 2>/dev/null || true; done
wait "$client" 2>/dev/null || true
if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi

step "member: sign in, connect a country, disconnect"
as_user qmember member /run/check/package_client_session || bad "the member's session failed"
step "outsider: refused with the message that says how to get access"
as_user qoutsider outsider /run/check/package_client_session || bad "the outsider's session failed"
grep -q 'refused a client' "$state/tunneld.log" || echo "(the socket's permissions kept the outsider out before the helper saw it)"

step "a full tunnel wanted through an upgrade"
# The client namespace as the first connect finds it.
netstate() {
  local f
  for f in "-o link" "-4 rule" "-6 rule" "-4 route show table all" "-6 route show table all"; do
    ip -n "$P-cli" $f
  done
  ip netns exec "$P-cli" nft list ruleset
  cat "$root/etc/resolv.conf"
}
before=$(netstate)
# Every packet from the client to the outside that is neither WireGuard nor
# the back end's port is clear text.
ip netns exec "$P-inet" nft -f - <<'NFT'
table inet pkgleak {
  counter clear {}
  chain pre {
    type filter hook prerouting priority -400; policy accept;
    iifname != "i-c" accept
    ip daddr 203.0.113.2 udp dport 51899 accept
    ip daddr 192.0.2.10 tcp dport 8000 accept
    ip6 saddr fe80::/10 accept
    ip6 daddr { fe80::/10, ff00::/8 } accept
    counter name clear
  }
}
NFT
leaked() { ip netns exec "$P-inet" nft list counter inet pkgleak clear | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }
ip netns exec "$P-cli" python3 "$src/scripts/netns/leak_traffic.py" 192.0.2.80 2001:db8:80::80 198.51.100.1 \
  </dev/null >/dev/null 2>&1 &
traffic=$!
c0=$(leaked)
for _ in $(seq 150); do [ "$(leaked)" -gt "$c0" ] && break; sleep 0.1; done
[ "$(leaked)" -gt "$c0" ] || bad "the traffic never left in clear before the connect"
# root asks for a full tunnel whose server never answers: the block is what counts.
key=$(wg genkey)
peer=$(wg genkey | wg pubkey)
request() { # request JSON: one request on the helper's socket, its answer
  python3 - "$root$listen" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(20)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
buf = b""
while not buf.endswith(b"\n"):
    d = s.recv(65536)
    if not d:
        break
    buf += d
print(buf.decode().strip())
PY
}
config=$(printf '[Interface]\nPrivateKey = %s\nAddress = 10.77.0.9/32\nDNS = 10.77.0.1\n[Peer]\nPublicKey = %s\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.2:51899\n' "$key" "$peer")
connect=$(python3 -c 'import json, sys; print(json.dumps({"id": 1, "method": "connect", "params": {"config": sys.argv[1], "backend": ["192.0.2.10"], "backendPort": 8000}}))' "$config")
answer=$(request "$connect")
case $answer in *'"ok":true'*) ;; *) bad "root could not connect a full tunnel: $answer" ;; esac
c1=$(leaked)
ip netns exec "$P-cli" nft list chain inet veldra out >/dev/null 2>&1 || bad "no block after the connect"
# The maintainer scripts of an upgrade (prerm upgrade, postinst configure
# VERSION) inside the client's network namespace: whatever they decide to do
# to the network happens there.
in_cli_root() { nsenter --net="/run/netns/$P-cli" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
in_cli_root apt-get install --reinstall -y -q --no-install-recommends /run/check/quelta.deb >"$state/apt-upgrade.log" 2>&1 ||
  { cat "$state/apt-upgrade.log"; bad "the upgrade failed"; }
grep -q 'cleanup requested' "$state/apt-upgrade.log" "$state/tunneld.log" && bad "the upgrade lifted the block"
kill -0 "$helper" 2>/dev/null || bad "the upgrade stopped the helper"
# What postinst's restart makes systemd do: stop (the runtime directory goes
# or stays as the unit says), start again.
stop_helper
sleep 0.5
start_helper
answer=$(request '{"id":2,"method":"status"}')
case $answer in *'"blocking":true'*) ;; *) bad "the block did not survive the restarted helper: $answer" ;; esac
grep -q 'a full tunnel was wanted' "$state/tunneld.log" || bad "the restarted helper did not find the wanted block"
sleep 0.5
[ "$(leaked)" = "$c1" ] || bad "$(($(leaked) - c1)) packet(s) left in clear during the upgrade"
echo "clear-text packets during the upgrade and restart: $(($(leaked) - c1))"

step "stopping the helper (SIGTERM, as the removal's prerm makes systemd stop it)"
stop_helper
trap - EXIT
cat "$state/tunneld.log" | tail -3
[ -z "$(ip -n "$P-cli" link show veldra 2>/dev/null)" ] || bad "the tunnel interface outlived the helper"
ip netns exec "$P-cli" nft list chain inet veldra out >/dev/null 2>&1 || bad "the block did not outlive the stopped helper"

step "purge"
in_root userdel -r qmember 2>/dev/null || true
in_root userdel -r qoutsider 2>/dev/null || true
# What the socket unit removes on stop.
rm -f "$root$listen"
[ "$(leaked)" = "$c1" ] || bad "$(($(leaked) - c1)) packet(s) left in clear before the removal"
in_cli_root apt-get purge -y -q quelta $pulled >"$state/apt-purge.log" 2>&1 || { cat "$state/apt-purge.log"; bad "purge failed"; }
kill "$traffic" 2>/dev/null || true
grep -E 'Quelta: removing|cleanup requested' "$state/apt-purge.log" || bad "the removal did not say it lifts the block"
after=$(netstate)
if [ "$after" != "$before" ]; then
  diff <(echo "$before") <(echo "$after") || true
  bad "after the removal the network is not as it was before the connect"
fi
ip netns exec "$P-inet" nft delete table inet pkgleak
in_root getent group quelta >/dev/null && bad "the group quelta is still there"
in_root dpkg-query -W quelta >/dev/null 2>&1 && bad "dpkg still knows quelta"
# Everything the upper layer holds now must be bookkeeping or a file whose
# content is back to what the machine had. (A filter that leaves nothing is
# the good case, not a failed pipeline.)
upper=$state/rw/upper
left=$(cd "$upper" && find . -mindepth 1 \( -type f -o -type l -o -type c \) | sed 's#^\.##' |
  { grep -vE '^/(var/(lib/dpkg|lib/apt|cache|log|lib/systemd/deb-systemd-helper-[a-z]+|backups)/|etc/(ld\.so\.cache|\.pwd\.lock|(passwd|group|shadow|gshadow|subuid|subgid)-)$|usr/share/icons/hicolor/icon-theme\.cache$|usr/share/applications/mimeinfo\.cache$|run/|tmp/)' || true; } |
  while read -r f; do
    if [ -c "$upper$f" ]; then echo "$f (removed from the machine)"
    elif [ -L "$upper$f" ] && [ "$(readlink "$upper$f")" = "$(readlink "$f" 2>/dev/null)" ]; then :
    elif [ -f "$upper$f" ] && [ -f "$f" ] && cmp -s "$upper$f" "$f"; then :
    else echo "$f"; fi
  done)
newdirs=$(cd "$upper" && find . -mindepth 1 -type d | sed 's#^\.##' | { grep -vE '^/(var/(lib/dpkg|lib/apt|cache|log|lib/systemd)|run|tmp)(/|$)' || true; } |
  while read -r d; do [ -d "$d" ] || echo "$d/"; done)
if [ -n "$left$newdirs" ]; then
  printf '%s\n' $left $newdirs
  bad "files of the package remain after purge"
else
  echo "nothing of the package remains"
fi
exit $fail
