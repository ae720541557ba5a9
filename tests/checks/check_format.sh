#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of
# it with the tree's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cc' '*.h')
else
  files=$(find . -path ./build -prune -o \( -name '*.cc' -o -name '*.h' \) -print)
fi
bad=0
for f in $files; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
[ "$bad" = 0 ] || { echo "run clang-format -i on the files above"; exit 1; }
echo "format: every C++ file as clang-format makes it"
