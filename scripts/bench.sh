#!/usr/bin/env bash
# Builds and runs the benchmark program under Wine. Arguments go to the
# program (scripts/bench.sh --benchmark_filter=Md5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
use_release_build
build_all
wine_env "$BUILD/wine-bench"
wine "$BUILD/voidmarch_bench.exe" "$@"
