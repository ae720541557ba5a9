#!/usr/bin/env bash
# Fails when a tracked text file cites the project's planning documents or
# narrates its progress in place of saying what the code does.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Bracketed letters keep the pattern from matching this file.
pattern='D[E]CISIONS|\b[P]art [0-9]+\.[0-9]+|\bthe [P]arts?\b|piec[e]-01|\.\./[s]hared|[P]LATFORM\.md|[S]TYLE\.md|[M]ilestone|[m]ilestone|\b[Ii]ssue [0-9]+|\bnot (built|implemented|written) [y]et\b|\byet to be [b]uilt\b'
if git grep -n -I -E "$pattern" -- .; then
  echo "the lines above cite planning documents or the project's progress"
  exit 1
fi
echo "comments: no citations of planning documents"
