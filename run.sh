#!/usr/bin/env bash
# Builds and starts Voidmarch-Setup.exe under Wine in a fresh prefix
# (build/wine-run). By default the program runs against the local
# stand-ins on 127.0.0.1: the patch-service double, which names the agent
# archive around the signed fake agent, and nginx, which serves it; with --settings-hosts
# it runs against the hosts of its embedded settings. Other arguments go to
# the program.
#
# Without a display the window is shown on a private Xvfb: the script says
# so, follows the program's log on the terminal and keeps a screenshot of the
# screen in build/run-screen.png, refreshed while the program runs; the
# language is enUS unless --locale is given. It ends
# when the program (and any copy it restarted) ends; Ctrl-C ends the program
# and the stand-ins.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

use_settings_hosts=0
args=()
for a in "$@"; do
  if [ "$a" = --settings-hosts ]; then use_settings_hosts=1; else args+=("$a"); fi
done

build_all
run_dir=$BUILD/run
rm -rf "$run_dir" "$BUILD/wine-run"
mkdir -p "$run_dir"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  echo "run.sh: no display; the window is shown on a private Xvfb."
  # Nobody can answer the language screen there.
  if ! printf '%s\n' "${args[@]}" | grep -qE '^--(locale|lang)='; then
    args=(--locale=enUS "${args[@]}")
    echo "run.sh: the language is enUS (give --locale=... for another)."
  fi
fi
# The display first: the prefix's desktop process starts with the wine server.
ensure_display
WINE_PERSISTENT=0 wine_env "$BUILD/wine-run"

helpers=()
patch_pid_file=$run_dir/patch_service.pid
content_root=$run_dir/content
cleanup() {
  trap - EXIT INT TERM
  wineserver -k 2>/dev/null || true
  [ -f "$patch_pid_file" ] &&
    "$PYTHON3" "$ROOT/tests/doubles/patch_service.py" --pid-file "$patch_pid_file" --stop || true
  [ -f "$content_root/nginx.pid" ] &&
    "$PYTHON3" "$ROOT/tests/e2e/content_world.py" --root "$content_root" --stop || true
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo; echo "run.sh: interrupted; ending the program and the stand-ins."; exit 130' INT TERM

PYTHON3=$(command -v /usr/bin/python3 || command -v python3)
if [ $use_settings_hosts = 0 ]; then
  # The patch service's stand-in answers the agent's version record: the
  # one stored for this run's client, naming the manifest of the "good"
  # archive (the signed fake agent) on nginx.
  "$PYTHON3" "$ROOT/tests/doubles/patch_service.py" --port 0 \
    --port-file "$run_dir/patch_service.port" --pid-file "$patch_pid_file" \
    --log-file "$run_dir/patch_service.log" --daemon
  port=$(cat "$run_dir/patch_service.port")
  echo "run.sh: patch service stand-in on 127.0.0.1:$port (log: $run_dir/patch_service.log)."
  echo "run.sh: building the agent archives and starting nginx (under $content_root)."
  manifest=$(start_content "$content_root" "$run_dir/nginx.port" \
    --publish good --client run --patch "http://127.0.0.1:$port")
  echo "run.sh: nginx serves the agent archive on 127.0.0.1:$(cat "$run_dir/nginx.port"); manifest $manifest."
  args=("--patchurl=http://127.0.0.1:$port/p/run/stored" "${args[@]}")
else
  echo "run.sh: running against the hosts of the embedded settings."
fi

if [ $headless = 1 ]; then
  # Every log file of the run (a restarted copy writes one of its own),
  # printed as it grows.
  logs="$WINEPREFIX/drive_c/ProgramData/Gamvora/Setup"
  (
    declare -A shown=()
    while sleep 0.5; do
      for f in "$logs"/*/Logs/*.log; do
        [ -f "$f" ] || continue
        size=$(stat -c %s "$f")
        [ "$size" -gt "${shown[$f]:-0}" ] || continue
        tail -c +"$((${shown[$f]:-0} + 1))" "$f" | head -c "$((size - ${shown[$f]:-0}))"
        shown[$f]=$size
      done
    done
  ) &
  helpers+=($!)
  screenshot=$BUILD/run-screen.png
  echo "run.sh: the screen's picture is kept in $screenshot."
  (
    while sleep 1; do
      xwd -root -silent -display "$DISPLAY" 2>/dev/null |
        convert xwd:- "png:$screenshot.tmp" 2>/dev/null && mv -f "$screenshot.tmp" "$screenshot"
    done
  ) &
  helpers+=($!)
fi

set +e
wine "$BUILD/program/Voidmarch-Setup.exe" "${args[@]}" &
program=$!
wait $program
code=$?
# A run may restart itself from a copy: wait until every program of the run has ended.
wineserver -w
set -e
[ $headless = 1 ] && sleep 0.6  # the last log lines
echo "Voidmarch-Setup.exe exited with code $code"
exit $code
