#!/usr/bin/env bash
# Runs every test under Wine, in a fresh Wine prefix. Arguments go to ctest
# (./test.sh -L core runs one subsystem's tests).
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
build_all
rm -rf "$BUILD/wine-test"
# The display first: the prefix's desktop process starts with the wine server.
ensure_display
wine_env "$BUILD/wine-test"
cd "$BUILD"
ctest --output-on-failure --no-tests=error -j "${JOBS:-$(nproc)}" "$@"
