#!/bin/bash
# Runs a test program under Wine for CTest.
#
# Wine 8 now and then dies of a host-side signal (the Wine process itself
# is killed, typically SIGSEGV) while a test process exits, after all its
# tests have passed. Such a run is started once more, so that only a
# repeated crash, or a crash before the tests ended, fails the test. A
# failure of the program itself (a failed test, a Windows exception, an
# exit code) is never repeated.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -gt 128 ] && grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-test: Wine died of signal $((rc - 128)) after the tests passed; running once more" >&2
  wine "$@"
  rc=$?
fi
exit "$rc"
