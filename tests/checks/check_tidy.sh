#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's own C++
# sources with the compile commands of the build in $1, as the mingw-w64
# compiler sees them. Fails when any check reports. The warnings are gcc's
# (the build treats them as errors); of clang's own, those that flag what
# gcc's do not or what the tree means (attributes gcc knows, unused padding
# fields, a test's self-assignment) are left out.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
[ -f "$BUILD/compile_commands.json" ] || { echo "no $BUILD/compile_commands.json"; exit 1; }
gcc_dir=$(dirname "$(i686-w64-mingw32-g++-posix -print-libgcc-file-name)")
args=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++
  "--extra-arg=-isystem$gcc_dir/include/c++"
  "--extra-arg=-isystem$gcc_dir/include/c++/i686-w64-mingw32"
  "--extra-arg=-isystem$gcc_dir/include/c++/backward"
  --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-ignored-attributes
  --extra-arg=-Wno-unused-private-field --extra-arg=-Wno-self-assign-overloaded)
cd "$ROOT"
files=$(python3 -c '
import json, os, sys
root = sys.argv[1]
for entry in json.load(open(sys.argv[2])):
    path = os.path.relpath(entry["file"], root)
    if not path.startswith(("..", "contrib/")) and not path.startswith(os.path.relpath(sys.argv[3], root)):
        print(path)
' "$ROOT" "$BUILD/compile_commands.json" "$BUILD" | sort -u)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! echo "$files" | xargs -P "${JOBS:-$(nproc)}" -n 8 clang-tidy -p "$BUILD" --quiet "${args[@]}" >"$log" 2>&1; then
  grep -E "(warning|error):" "$log" | sort -u | head -n 200
  echo "clang-tidy found faults"
  exit 1
fi
echo "clang-tidy: $(echo "$files" | wc -l) files clean"
