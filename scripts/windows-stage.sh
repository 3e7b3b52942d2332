#!/usr/bin/env bash
# The Windows stage of ./run test: cross-compiles for 64-bit Windows with mingw-w64 (windows/CMakeLists.txt)
# and runs the Windows test programs under Wine, in a Wine prefix of the stage's own inside the build
# folder (made once, then reused). Nothing asks a question or opens a window.
#   scripts/windows-stage.sh [BUILD_DIR]   (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}

cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$dir" -j "$(nproc)"

export WINEPREFIX="$PWD/$dir/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko to offer to install, and no menu entries written into the person's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/made" ]]; then
  rm -rf "$WINEPREFIX"
  wineboot -i
  wineserver -w
  touch "$WINEPREFIX/made"
fi
trap 'wineserver -k 2>/dev/null || true' EXIT

status=0
for test in "$dir"/bin/*_test.exe; do
  echo "== $(basename "$test") (Wine)"
  timeout 600 wine "$test" --gtest_brief=1 || status=1
done
exit $status
