# Shared by run.sh and test.sh: set-up, configure, build, and the Wine
# environment. Source it; it defines functions only.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}

CHECKED=ON

# Benchmarks measure the release build: without the library assertions and
# undefined-behaviour checks, in a build folder of its own. Call before
# build_all.
use_release_build() {
  BUILD=${BUILD_DIR:-$ROOT/build-release}
  CHECKED=OFF
}

# Installs what is missing and builds the program and tests into $BUILD.
build_all() {
  local prefix
  prefix=$("$ROOT/scripts/setup.sh" | tail -n 1)
  if [ ! -f "$BUILD/CMakeCache.txt" ] || ! grep -q "^VOIDMARCH_DEPS_PREFIX:.*=$prefix\$" "$BUILD/CMakeCache.txt" ||
    ! grep -q "^VOIDMARCH_CHECKED:BOOL=$CHECKED\$" "$BUILD/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD" -G "Unix Makefiles" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw32.cmake" \
      -DVOIDMARCH_DEPS_PREFIX="$prefix" -DVOIDMARCH_CHECKED="$CHECKED" >/dev/null
  fi
  if ! cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" -- --no-print-directory >"$BUILD/build.log" 2>&1; then
    grep -vE '^\[ *[0-9]+%\] (Building|Linking|Built)' "$BUILD/build.log" | tail -n 200 >&2
    echo "build failed (whole log: $BUILD/build.log)" >&2
    return 1
  fi
}

# The version (a.b.c.d) of the fake agent of this build.
fake_agent_version() {
  grep -o 'VOIDMARCH_FAKE_AGENT_VERSION:STRING=[0-9.]*' "$BUILD/CMakeCache.txt" | cut -d= -f2
}

# Builds the agent archives around the fake agents under $1 and serves them
# with nginx on a free loopback port, written to the file $2; the other
# arguments go to tests/e2e/content_world.py. Runs its tool under Wine.
start_content() {
  local root=$1 port_file=$2
  shift 2
  "${PYTHON3:-python3}" "$ROOT/tests/e2e/content_world.py" --start --root "$root" \
    --tool "$BUILD/tests/e2e/make_agent_archive.exe" \
    --signed "$BUILD/tests/doubles/fake_agent/Agent.exe" \
    --unsigned "$BUILD/tests/doubles/fake_agent/unsigned/Agent.exe" \
    --build "$(fake_agent_version)" --port-file "$port_file" "$@"
}

# A Wine environment with its own prefix at $1, created when missing, and a
# persistent wine server that ends when the calling shell exits. With
# WINE_PERSISTENT=0 the server is not kept: it ends with the last program.
wine_env() {
  export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Requests to the local doubles must not go through a proxy of the host.
  unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
  export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wine wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  if [ "${WINE_PERSISTENT:-1}" = 1 ]; then
    wineserver -p
    # Start the prefix's own services now, away from any output pipe that a
    # test runner reads to its end.
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  fi
  trap 'wineserver -k 2>/dev/null || true; [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
}

# A display for windows: the caller's, or a private Xvfb.
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && return; sleep 0.1; done
    return
  done
}
