# Shared by tools/test and tools/run (sourced, not run).
#
# harness_build: set-up, configure and build (targets in ORVAND_BUILD_TARGETS, else all).
# harness_enter_namespace, harness_check_namespace: a private network
#   namespace with only loopback up.
# harness_start, harness_stop: a private Wine prefix and HOME, a persistent
#   wineserver and a display: the caller's own when it is usable (see
#   harness_own_display_usable), else a private Xvfb; ORVAND_HEADLESS=1 always
#   takes the private one.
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

# Whether the caller's X display can show the windows: a local display (the
# server's socket file reaches into the namespace; its abstract socket and TCP
# do not) that answers, and ORVAND_HEADLESS is not 1. Wine draws through X
# only, so a Wayland desktop is reached through its XWayland DISPLAY.
harness_own_display_usable() {
  [ "${ORVAND_HEADLESS:-}" != 1 ] || return 1
  [[ "${DISPLAY:-}" =~ ^(unix)?:[0-9]+(\.[0-9]+)?$ ]] || return 1
  xdpyinfo >/dev/null 2>&1
}

# Why the private display was taken, for the first line of a run.
harness_private_display_reason() {
  if [ "${ORVAND_HEADLESS:-}" = 1 ]; then
    echo "ORVAND_HEADLESS=1"
  elif [ -n "${DISPLAY:-}" ]; then
    echo "DISPLAY=$DISPLAY does not answer here"
  elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "WAYLAND_DISPLAY is set but Wine needs an X DISPLAY (XWayland)"
  else
    echo "no DISPLAY"
  fi
}

harness_start() {
  harness_display_reason=
  if harness_own_display_usable; then
    # The cookie stays where the caller's HOME keeps it.
    if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
      export XAUTHORITY="$HOME/.Xauthority"
    fi
  else
    harness_display_reason=$(harness_private_display_reason)
  fi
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
  [ -z "$harness_display_reason" ] || harness_start_xvfb || return 1
  # A persistent wineserver with its streams on /dev/null: otherwise every
  # program waits for Wine's services to let go of its output pipe.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -u </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 &
  # A run started from inside (a test of tools/run) shares this set-up.
  export ORVAND_IN_HARNESS=1
}

harness_start_xvfb() {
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
