# Shared by tools/test and tools/run (sourced, not run).
#
# harness_build: set-up, configure and build (targets in ORVAND_BUILD_TARGETS, else all).
# harness_exec CMD...: runs CMD inside a private network namespace with only
#   loopback up, with a private Wine prefix and HOME, an Xvfb display and a
#   persistent wineserver; returns CMD's status.
#
# ORVAND_BUILD_DIR picks the build folder (default build/main), so that several
# checkouts or runs can build side by side; the dependencies stay in build/deps.
# ORVAND_JOBS bounds the parallel compiles and tests (default: every processor),
# for checkouts that build at the same time.

harness_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ORVAND_BUILD_DIR:-$harness_root/build/main}
case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
export ORVAND_DEPS_DIR=${ORVAND_DEPS_DIR:-$harness_root/build/deps}
harness_jobs=${ORVAND_JOBS:-$(nproc)}

harness_build() {
  "$harness_root/tools/setup"
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$harness_root" -B "$build_dir" "${generator[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$harness_root/cmake/mingw-w64-x86_64.cmake" \
      -DORVAND_DEPS_DIR="$ORVAND_DEPS_DIR"
  fi
  local targets=()
  for t in ${ORVAND_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$build_dir" -j "$harness_jobs" "${targets[@]}"
}

# Inside the namespace: bring loopback up and refuse to go on if anything else is there.
harness_check_namespace() {
  ip link set lo up 2>/dev/null || true
  local other
  # netlink answers for this namespace (/sys/class/net may still be the host's).
  other=$(ip -o link show | awk -F': ' '{print $2}' | grep -v '^lo$' | tr '\n' ' ' || true)
  if [ -n "$other" ]; then
    echo "harness: network interfaces other than loopback are present ($other); refusing to run" >&2
    return 1
  fi
}

harness_free_display() {
  local n
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

harness_start() {
  local home="$build_dir/harness/home"
  export WINEPREFIX="$build_dir/harness/wine-prefix"
  export HOME="$home"
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEARCH=win64
  mkdir -p "$home" "$WINEPREFIX"
  # WASAPI needs an ALSA render endpoint; the null device swallows the samples.
  cat >"$home/.asoundrc" <<'EOF'
pcm.!default { type null }
ctl.!default { type null }
EOF
  local n
  n=$(harness_free_display) || { echo "harness: no free X display number" >&2; return 1; }
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  harness_xvfb_pid=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  [ -e "/tmp/.X11-unix/X$n" ] || { echo "harness: Xvfb did not start on :$n" >&2; return 1; }
  # A persistent wineserver with its streams on /dev/null: otherwise every
  # program waits for Wine's services to let go of its output pipe.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -u </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 &
}

harness_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${harness_xvfb_pid:-}" ]; then
    kill "$harness_xvfb_pid" 2>/dev/null || true
    wait "$harness_xvfb_pid" 2>/dev/null || true
  fi
}

# Re-runs the calling script inside a fresh network namespace (marked by
# ORVAND_IN_NETNS), or stops with a clear message when none can be made.
harness_enter_namespace() {
  if [ "${ORVAND_IN_NETNS:-}" = 1 ]; then
    return 0
  fi
  local unshare_args=(-n)
  [ "$(id -u)" -eq 0 ] || unshare_args=(-r -n)
  if ! unshare "${unshare_args[@]}" true 2>/dev/null; then
    echo "harness: cannot create a private network namespace (unshare ${unshare_args[*]} failed);" \
         "the runtime and the tests must not run on this machine's network" >&2
    exit 1
  fi
  ORVAND_IN_NETNS=1 exec unshare "${unshare_args[@]}" "$@"
}
