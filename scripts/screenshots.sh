#!/usr/bin/env bash
# Captures each screen of the interface as Wine shows it under Xvfb (or the
# caller's display) into docs/screens/<screen>.png. The screens carry sample
# data; the tour program runs no worker.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_all
ensure_display
wine_env "$BUILD/wine-shots"
out="$ROOT/docs/screens"
mkdir -p "$out"
for screen in bootstrap language splash install error; do
  wine "$BUILD/ui/app/screen_tour.exe" "$screen" --quit-after=4000 &
  pid=$!
  sleep 3
  # The root window holds only the popup: cut it out of the black around it.
  xwd -root -silent | convert xwd:- -trim +repage "$out/$screen.png"
  wait "$pid" || true
  echo "$out/$screen.png"
done
