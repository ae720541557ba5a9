#!/usr/bin/env bash
# The interface's speed under Wine: the time from process start to the first
# frame on screen, and the CPU the program uses while a screen waits for the
# user (10 s on each of the bootstrap and install-form screens). Arguments:
# the screens to measure (default: bootstrap splash).
set -euo pipefail
source "$(dirname "$0")/common.sh"
use_release_build
build_all
ensure_display
wine_env "$BUILD/wine-bench"
screens=("$@")
[ ${#screens[@]} -eq 0 ] && screens=(bootstrap splash)
report=$(mktemp)
for screen in "${screens[@]}"; do
  wine "$BUILD/ui/app/screen_tour.exe" "$screen" --quit-after=10000 \
    --report="$(winepath -w "$report")" || true
  echo "$screen: $(tr '\n' ';' < "$report")"
done
rm -f "$report"
