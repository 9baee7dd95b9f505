#!/usr/bin/env bash
# Builds the .deb from this build tree with CPack (the programs are already
# built by the suite's build: CPack only installs, strips and packs them).
#   build-deb.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done
rm -rf "$build/packages"
cd "$build"
cpack -G DEB --config "$build/CPackConfig.cmake"
ls -l "$build"/packages/quelta_*.deb
