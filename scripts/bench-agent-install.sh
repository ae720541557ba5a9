#!/usr/bin/env bash
# The agent install's speed: a 64 MB agent archive streamed from nginx on
# loopback by Voidmarch-Setup.exe under Wine, beside curl downloading the
# same file and the raw codecs decoding its members, with the number of HTTP
# requests the install made. Prints the figures; runs the measurement
# `${RUNS:-3}` times.
set -euo pipefail
source "$(dirname "$0")/common.sh"
use_release_build
build_all
ensure_display
bench="$BUILD/bench-agent"
rm -rf "$bench"
mkdir -p "$bench/doubles" "$bench/e2e"
wine_env "$bench/wine"
doubles="$ROOT/tests/doubles"
stop_all() {
  python3 "$ROOT/tests/e2e/content_world.py" --stop --root "$bench/e2e/content" || true
  for d in patch_service content_server; do
    python3 "$doubles/$d.py" --pid-file "$bench/doubles/$d.pid" --stop || true
  done
  wineserver -k 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap stop_all EXIT
for d in patch_service content_server; do
  python3 "$doubles/$d.py" --port 0 --port-file "$bench/doubles/$d.port" \
    --pid-file "$bench/doubles/$d.pid" --log-file "$bench/doubles/$d.log" --daemon
done
agent="$BUILD/tests/doubles/fake_agent/Agent.exe"
version=$(fake_agent_version)
start_content "$bench/e2e/content" "$bench/doubles/nginx.port" --big
port=$(cat "$bench/doubles/nginx.port")
url="http://127.0.0.1:$port/agent/big/SetupWin.tvk"
build_number=${version##*.}
for run in $(seq 1 "${RUNS:-3}"); do
  echo "--- run $run"
  curl -s -o /dev/null -w 'curl %{time_total} s, %{size_download} bytes\n' "$url"
  wine "$BUILD/tests/e2e/make_agent_archive.exe" --decode "Z:$bench/e2e/content/archives/big.tvk" \
    'Agent.exe' "Agent.$build_number\\Agent.exe" 'Data\payload.bin'
  python3 "$ROOT/tests/e2e/setup_run.py" --case bench --setup "$BUILD/program/Voidmarch-Setup.exe" \
    --root "$bench/e2e" --doubles "$bench/doubles" --agent "$agent" --build "$version"
done
