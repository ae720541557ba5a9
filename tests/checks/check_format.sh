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
# One clang-format per batch of files: it names each place that differs.
if ! report=$(echo "$files" | xargs -P "$(nproc)" -n 50 clang-format --dry-run --Werror 2>&1); then
  echo "$report" | grep -oE '^[^:]+:[0-9]+' | sort -u | head -n 100
  echo "run clang-format -i on the files above"
  exit 1
fi
echo "format: every C++ file as clang-format makes it"
