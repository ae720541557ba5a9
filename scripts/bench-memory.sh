#!/usr/bin/env bash
# Builds and runs the peak-memory report of the hostile archive cases under
# Wine, each case in a process of its own. Arguments go to the program
# (scripts/bench-memory.sh --small runs the forms the tests use).
set -euo pipefail
source "$(dirname "$0")/common.sh"
use_release_build
build_all
wine_env "$BUILD/wine-bench"
wine "$BUILD/archive/hostile_peak_memory.exe" "$@"
