#!/usr/bin/env bash
# Fails when a tracked text file cites the project's planning documents or
# narrates its progress in place of saying what the code does.
set -euo pipefail
cd "$(dirname "$0")/../.."
pattern='DECISIONS|\bPart [0-9]+\.[0-9]+|\bthe Parts?\b|piece-01|\.\./shared|PLATFORM\.md|STYLE\.md|[Mm]ilestone|\b[Ii]ssue [0-9]+|\bnot (built|implemented|written) yet\b|\byet to be (built|written)\b'
# This file names the pattern it looks for.
if git grep -n -I -E "$pattern" -- . ':!tests/checks/check_comments.sh'; then
  echo "the lines above cite planning documents or the project's progress"
  exit 1
fi
echo "comments: no citations of planning documents"
