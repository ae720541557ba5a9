#!/usr/bin/env bash
# The agent road's speed under Wine, in launcher mode against the fake agent
# answering at once: the time from process start to the launch request
# (POST /gamesession), the program's own part of it (without Wine's start-up
# of the program and of the copy it restarts from the temporary folder), and
# the CPU time the setup processes spent. The launch button is clicked as
# soon as the install screen shows it. Argument: the number of runs (5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
use_release_build
build_all
ensure_display
python3 "$ROOT/tests/e2e/e2e.py" --build "$BUILD" --case bench --repeat "${1:-5}"
