#!/usr/bin/env bash
# Brings a Debian 12 machine to the point where the program builds: packages,
# the Debian source packages of the dependencies, and the cross-built
# dependency prefix. Each step is skipped when it is already done.
# Prints the dependency prefix on its last line.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${VOIDMARCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/voidmarch}
JOBS=${JOBS:-$(nproc)}

PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools
  wine wine32:i386 xvfb xauth x11-apps imagemagick cmake make
  libz-mingw-w64-dev libboost-dev googletest protobuf-compiler dpkg-dev
  python3 python3-protobuf nginx osslsigncode openssl rapidjson-dev python3-fonttools
  fonts-dejavu-core clang-format clang-tidy)
SOURCES=(expat pcre2 libpng1.6 bzip2 curl protobuf lzma benchmark)

log() { echo "setup: $*" >&2; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  log "installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  ensure_deb_src
  as_root apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q "${missing[@]}" >&2
}

ensure_deb_src() {
  grep -rqs 'deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/ && return
  as_root tee /etc/apt/sources.list.d/voidmarch-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
}

ensure_sources() {
  local dl="$CACHE/src-dl"
  mkdir -p "$dl"
  local have=1
  for s in "${SOURCES[@]}"; do ls "$dl/${s}_"*.dsc >/dev/null 2>&1 || have=0; done
  [ $have = 1 ] && return
  ensure_deb_src
  log "downloading source packages"
  as_root apt-get update -q >&2
  (cd "$dl" && apt-get source --download-only "${SOURCES[@]}" >&2)
}

toolchain_key() {
  {
    i686-w64-mingw32-g++-posix --version | head -1
    ls "$CACHE/src-dl"/*.dsc | xargs -n1 basename
    cat "$ROOT/scripts/build-deps.sh" "$ROOT/cmake/toolchain-mingw32.cmake" "$ROOT"/cmake/deps/*/CMakeLists.txt
  } | sha256sum | cut -c1-16
}

ensure_packages
ensure_sources
PREFIX="$CACHE/deps-$(toolchain_key)"
if [ ! -f "$PREFIX/.complete" ]; then
  log "building dependencies into $PREFIX"
  rm -rf "$PREFIX"
  "$ROOT/scripts/build-deps.sh" "$CACHE/src-dl" "$PREFIX" "$JOBS" >&2
  touch "$PREFIX/.complete"
fi
echo "$PREFIX"
