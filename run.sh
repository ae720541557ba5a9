#!/usr/bin/env bash
# Builds and starts Voidmarch-Setup.exe under Wine (under Xvfb when there is
# no display). Arguments go to the program.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
build_all
# The display first: the prefix's desktop process starts with the wine server.
ensure_display
WINE_PERSISTENT=0 wine_env "$BUILD/wine-run"
set +e
wine "$BUILD/bootstrapper/Voidmarch-Setup.exe" "$@"
code=$?
echo "Voidmarch-Setup.exe exited with code $code"
# A run may restart itself from a copy: wait until every program of the run has ended.
wineserver -w
exit $code
