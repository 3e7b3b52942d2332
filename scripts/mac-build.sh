#!/usr/bin/env bash
# Builds the program as an Intel Mac would run it, for the demo and the whole-program install test:
# connected to the demo catalogue (scripts/connected-build.sh), with the words "macos" and "x86_64" in
# place of this computer's, the stand-ins for macOS's hdiutil, ditto and plutil from tools/standins, and
# a window title that says so. Tests and benchmarks are left out: the window, quillbeat-cli, the
# stand-ins, the signing tool and the demo server are all it needs.
#   scripts/mac-build.sh BUILD_DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
standins="$(realpath -m "$build")/bin/standins"
exec scripts/connected-build.sh "$build" -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF \
  -DQUILLBEAT_TARGET_OS=macos -DQUILLBEAT_TARGET_ARCH=x86_64 -DQUILLBEAT_PLUTIL="$standins/plutil" \
  -DQUILLBEAT_HDIUTIL="$standins/hdiutil" -DQUILLBEAT_DITTO="$standins/ditto" \
  -DQUILLBEAT_WINDOW_TITLE="Quillbeat demo: what a Mac sees, through stand-ins for hdiutil, ditto and plutil" "$@"
