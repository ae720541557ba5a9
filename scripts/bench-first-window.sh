#!/usr/bin/env bash
# What a user waits for the first window under Wine: from starting
# Voidmarch-Setup.exe (which checks its folders, copies itself to the
# temporary folder and restarts from there) to the first frame on screen of
# whichever process shows it, side by side in one run with a bare program
# that only shows a layered window. The wine server is already running, as
# it is for a user who has run any Windows program. Arguments: the number of
# rounds (default 5), then options for the program (default --mode=setup,
# which shows its window without the launcher's start delay).
set -euo pipefail
source "$(dirname "$0")/common.sh"
use_release_build
build_all
ensure_display
rm -rf "$BUILD/wine-first-window"
wine_env "$BUILD/wine-first-window"
rounds=${1:-5}
shift || true
options=("$@")
[ ${#options[@]} -eq 0 ] && options=(--mode=setup)
tool=$BUILD/ui/app/first_frame.exe
measure() { wine "$tool" "$@" </dev/null | tr -d '\r' | sed 's/^first frame after //'; }
for round in $(seq 1 "$rounds"); do
  bare=$(measure "$BUILD/ui/app/bare_window.exe")
  setup=$(measure "$BUILD/program/Voidmarch-Setup.exe" "${options[@]}")
  echo "round $round: bare window $bare; Voidmarch-Setup.exe $setup"
done
