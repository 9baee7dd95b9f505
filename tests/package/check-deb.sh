#!/usr/bin/env bash
# Checks the built .deb as Debian and the desktops would: lintian (no
# errors; the warnings are printed), the menu entry, the AppStream metadata,
# the helper's units (systemd-analyze verify, and their exposure, which must
# not grow past what the unit was designed for), and what the package holds.
#   check-deb.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in lintian desktop-file-validate appstreamcli systemd-analyze dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done
deb=$(ls "$build"/packages/quelta_*.deb)
tmp=$(mktemp -d /tmp/quelta-deb-check.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

echo "== lintian"
# Errors fail the check; warnings stay visible in the log.
lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$deb" | tee "$tmp/lintian.txt" ||
  bad "lintian reports errors"

dpkg-deb -x "$deb" "$tmp/root"
dpkg-deb -e "$deb" "$tmp/control"
app=net.quelta.Quelta

echo "== contents"
for f in usr/bin/quelta usr/bin/quelta-autostart usr/bin/quelta-tunnel-query usr/sbin/quelta-tunneld \
  lib/systemd/system/quelta-tunneld.service lib/systemd/system/quelta-tunneld.socket \
  usr/lib/sysusers.d/quelta.conf usr/share/polkit-1/actions/net.quelta.tunneld.policy \
  usr/share/applications/$app.desktop \
  usr/share/metainfo/$app.metainfo.xml usr/share/icons/hicolor/48x48/apps/$app.png \
  usr/share/icons/hicolor/256x256/apps/$app.png usr/share/doc/quelta/copyright; do
  [ -e "$tmp/root/$f" ] || bad "missing /$f"
done
# The development back end, tests and benchmarks are not for users.
if find "$tmp/root" | grep -E 'devserver|bench|_test$|package_client_session'; then bad "development files in the package"; fi
# The helper's socket belongs to the group the package creates.
grep -q '^SocketGroup=quelta$' "$tmp/root/lib/systemd/system/quelta-tunneld.socket" || bad "socket group"
# Open to local users: the helper decides (the group, else polkit).
grep -q '^SocketMode=0666$' "$tmp/root/lib/systemd/system/quelta-tunneld.socket" || bad "socket mode"
grep -q '^ExecStart=.* --polkit' "$tmp/root/lib/systemd/system/quelta-tunneld.service" || bad "the helper does not ask polkit"
grep -q '<action id="net.quelta.tunneld.manage">' "$tmp/root/usr/share/polkit-1/actions/net.quelta.tunneld.policy" ||
  bad "polkit action missing"
grep -q '^Recommends:.*polkitd' "$tmp/control/control" || bad "polkitd not recommended"
grep -q '^g quelta ' "$tmp/root/usr/lib/sysusers.d/quelta.conf" || bad "sysusers group"
grep -E '^Depends:.*(libqt6core6|libQt6Core).*' "$tmp/control/control" >/dev/null || bad "Qt not among the dependencies"
for dep in nftables libnftables1 libqrencode4 'wireguard-go | wireguard-modules'; do
  grep -q "^Depends:.*$dep" "$tmp/control/control" || bad "dependency $dep not declared"
done
# The helper starts neither: a dependency on them would pull tools it no longer needs.
for tool in wireguard-tools iproute2; do
  grep -q "^Depends:.*$tool" "$tmp/control/control" && bad "$tool still a dependency"
  grep -q "^Suggests:.*$tool" "$tmp/control/control" || bad "$tool not suggested"
done
grep '^Depends:' "$tmp/control/control"
# The autostart entry starts the launcher beside the client (the client
# then waits in the tray).
[ -x "$tmp/root/usr/bin/quelta-autostart" ] || bad "the autostart launcher is not executable"
sh -n "$tmp/root/usr/bin/quelta-autostart" || bad "the autostart launcher does not parse"
grep -q 'exec "$here/quelta"' "$tmp/root/usr/bin/quelta-autostart" || bad "the autostart launcher does not start the client beside it"

echo "== desktop entry"
desktop-file-validate "$tmp/root/usr/share/applications/$app.desktop" || bad "desktop-file-validate"
grep -q '^Categories=Network;Security;$' "$tmp/root/usr/share/applications/$app.desktop" || bad "categories"
grep -q "^Icon=$app$" "$tmp/root/usr/share/applications/$app.desktop" || bad "icon name"

echo "== AppStream"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/$app.metainfo.xml" || bad "appstreamcli validate"
grep -q '<screenshot' "$tmp/root/usr/share/metainfo/$app.metainfo.xml" || bad "no screenshot reference"

echo "== units"
# Verified as shipped; only the helper's path points into the extracted tree
# (the machine running the check has no package installed).
mkdir -p "$tmp/units"
for u in quelta-tunneld.service quelta-tunneld.socket; do
  sed "s#/usr/sbin/quelta-tunneld#$tmp/root/usr/sbin/quelta-tunneld#" \
    "$tmp/root/lib/systemd/system/$u" >"$tmp/units/$u"
done
(cd "$tmp/units" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify ./quelta-tunneld.socket ./quelta-tunneld.service) ||
  bad "systemd-analyze verify"
# A wanted block outlives the helper process: the state that says so must
# survive systemd stopping the helper (upgrade, restart, crash, re-activation).
grep -q '^RuntimeDirectoryPreserve=yes$' "$tmp/root/lib/systemd/system/quelta-tunneld.service" ||
  bad "the helper's state directory is removed when it stops: a restart would lift the block"
systemd-analyze security --offline=yes "$tmp/units/quelta-tunneld.service" | tail -1
# 2.4 since the helper sees its peers' processes for polkit (no ProtectProc=,
# 0.2 of it); a change that opens the unit up further fails here.
systemd-analyze security --offline=yes --threshold=24 "$tmp/units/quelta-tunneld.service" >/dev/null ||
  bad "the helper's unit is more exposed than 2.4"

echo "== maintainer scripts"
# Their decisions about the block, with the helper replaced by a recorder:
# an upgrade keeps it, a removal lifts it.
mkdir -p "$tmp/stub"
printf '#!/bin/sh\necho "$*" >>"%s/calls"\n' "$tmp" >"$tmp/stub/quelta-tunneld"
chmod +x "$tmp/stub/quelta-tunneld"
# Never this machine's own service manager.
sed "s#/usr/sbin/quelta-tunneld#$tmp/stub/quelta-tunneld#; s#/run/systemd/system#$tmp/no-systemd#" \
  "$tmp/control/prerm" >"$tmp/prerm"
for action in upgrade failed-upgrade deconfigure; do sh "$tmp/prerm" "$action" 1.0.0-1 >/dev/null; done
[ ! -e "$tmp/calls" ] || bad "prerm lifts the block on an upgrade: $(cat "$tmp/calls")"
sh "$tmp/prerm" remove >/dev/null
grep -qx -- '--cleanup' "$tmp/calls" 2>/dev/null || bad "prerm remove does not lift the block"

exit $fail
