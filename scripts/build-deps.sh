#!/usr/bin/env bash
# Cross-builds the dependencies from Debian's source packages into a prefix.
# Usage: build-deps.sh SOURCE_DOWNLOAD_DIR PREFIX JOBS
set -euo pipefail
DL=$1 PREFIX=$2 JOBS=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOLCHAIN="$ROOT/cmake/toolchain-mingw32.cmake"
WORK="$PREFIX.work"
rm -rf "$WORK"; mkdir -p "$WORK" "$PREFIX"

for dsc in "$DL"/*.dsc; do
  (cd "$WORK" && dpkg-source --no-check -x "$dsc" >/dev/null)
done
src() { ls -d "$WORK/$1"-[0-9]* | head -1; }
# Debian's security fixes to expat test XML_DTD as a number; its CMake
# configuration defines it empty.
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$(src expat)/expat/expat_config.h.cmake"

# Configure, build and install one CMake project into the prefix.
cm() {
  local name=$1 dir=$2; shift 2
  echo "== $name"
  cmake -S "$dir" -B "$WORK/build-$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVOIDMARCH_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >"$WORK/$name.log" 2>&1 \
    || { tail -40 "$WORK/$name.log"; exit 1; }
  cmake --build "$WORK/build-$name" -j "$JOBS" >>"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log"; exit 1; }
  cmake --install "$WORK/build-$name" >>"$WORK/$name.log" 2>&1 || { tail -40 "$WORK/$name.log"; exit 1; }
}

# The ones without a usable build of their own get a small CMake project of ours.
cm bzip2 "$ROOT/cmake/deps/bzip2" -DSOURCE_DIR="$(src bzip2)" &
cm lzma "$ROOT/cmake/deps/lzma" -DSOURCE_DIR="$(src lzma)" &
cm expat "$(src expat)/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF &
cm pcre2 "$(src pcre2)" -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF &
cm libpng "$(src libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF &
cm curl "$(src curl)" -DBUILD_SHARED_LIBS=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DBUILD_CURL_EXE=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON \
  -DENABLE_UNICODE=ON -DBUILD_TESTING=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF &
cm protobuf "$(src protobuf)" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
  -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF &
cm benchmark "$(src benchmark)" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=1.7.1 &
cm googletest /usr/src/googletest -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON &
fail=0
for job in $(jobs -p); do wait "$job" || fail=1; done
[ $fail = 0 ] || { echo "a dependency failed to build" >&2; exit 1; }

# Boost is header-only here; expose only its own folder to the cross compiler.
mkdir -p "$PREFIX/boost-include"
ln -sfn /usr/include/boost "$PREFIX/boost-include/boost"
rm -rf "$WORK"
