# Configure and build steps shared by scripts/test and scripts/run: each says
# what it does, keeps its output in BUILD_DIR/logs/, and on failure says which
# step failed and where its log is. Source it after setting `me` (the
# script's name, put in front of every message).

say() { echo "$me: $*" >&2; }
# Anything that ends the script early says where it stopped.
trap 'rc=$?; say "stopped by a failing command (exit $rc, line $LINENO): $BASH_COMMAND"; exit $rc' ERR

# configure_build BUILD_DIR [cmake -D options…]
configure_build() {
  local build=$1
  shift
  mkdir -p "$build/logs"
  if ! cmake -S "$root" -B "$build" -G Ninja "$@" >"$build/logs/configure.log" 2>&1; then
    tail -n 20 "$build/logs/configure.log" >&2
    say "configure failed; the whole log is $build/logs/configure.log"
    exit 1
  fi
}

# build_targets BUILD_DIR TARGET… — ninja's progress ([done/all]) goes to the
# terminal as it builds.
build_targets() {
  local build=$1
  shift
  say "building $* in $build (log: $build/logs/build.log)"
  if ! cmake --build "$build" --target "$@" 2>&1 | tee "$build/logs/build.log"; then
    echo >&2
    grep -m 5 -E 'error:|Error [0-9]|FAILED:' "$build/logs/build.log" >&2 || true
    say "build failed; the first errors are above, the whole log is $build/logs/build.log"
    exit 1
  fi
}
