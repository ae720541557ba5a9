#!/usr/bin/env bash
# Builds and starts Voidmarch-Setup.exe under Wine (under Xvfb when there is
# no display). Arguments go to the program.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
build_all
# The display first: the prefix's desktop process starts with the wine server.
ensure_display
wine_env "$BUILD/wine-run"
set +e
wine "$BUILD/bootstrapper/Voidmarch-Setup.exe" "$@"
code=$?
echo "Voidmarch-Setup.exe exited with code $code"
exit $code
