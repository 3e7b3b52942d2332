#!/usr/bin/env bash
# Runs a Windows program under Wine: the Windows build's CMAKE_CROSSCOMPILING_EMULATOR
# (cmake/mingw-w64.cmake), through which CTest runs the Windows tests.
#   tests/windows/wine_run.sh PROGRAM [ARGUMENTS...]
# Wine's helper processes keep open the pipes of what they start, so the program writes to a file of
# its own, shown once it has ended, and whoever reads this script's output never waits on a pipe a
# helper holds. The Wine prefix and the rest of Wine's settings come from the environment (the Windows
# build gives its tests its own prefix; scripts/windows-stage.sh makes it). The exit status is the
# program's.
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/quillbeat-wine.XXXXXX")
trap 'rm -f "$log"' EXIT
wine "$@" </dev/null >"$log" 2>&1
status=$?
cat "$log"
exit $status
