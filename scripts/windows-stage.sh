#!/usr/bin/env bash
# The Windows stage of ./run test: cross-compiles for 64-bit Windows with mingw-w64 (windows/CMakeLists.txt)
# and runs the Windows test programs under Wine, in a Wine prefix of the stage's own inside the build
# folder (made once, then reused). Nothing asks a question or opens a window.
#   scripts/windows-stage.sh [BUILD_DIR]   (default build-windows)
# One wineserver serves the whole stage (a program then starts in a fraction of a second), and ends
# with it. Wine's helper processes keep open the pipes of what they start, so every Wine program writes
# to a file of BUILD_DIR/logs, shown once it has ended. The fetcher contract test runs beside its
# servers, native ones (tests/support/with_fetch_server.sh), which it reaches through Wine's Z: drive;
# the command-line table (tests/windows/cli_table.test.mjs) runs quillbeat-cli.exe beside the Linux
# program built with Windows' words, both connected to one demo catalogue served natively.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}

port=${QUILLBEAT_WINDOWS_DEMO_PORT:-47233}
base="https://localhost:$port"
demo="$dir/demo"
words="$dir/linux-words"
# The Linux quillbeat-cli with Windows' words, beside which the command-line table runs quillbeat-cli.exe,
# and its signing tool, which makes the demo catalogue both programs are connected to (at localhost:
# Wine matches certificates to names, not to addresses).
cmake -S . -B "$words" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DQUILLBEAT_BUILD_APP=OFF \
  -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF -DQUILLBEAT_TARGET_OS=windows -DQUILLBEAT_TARGET_ARCH=x86_64 \
  >/dev/null
cmake --build "$words" -j "$(nproc)" --target quillbeat-sign
scripts/make-demo-catalogue.sh "$demo" "$base" "$words/bin/quillbeat-sign" >/dev/null
connection=(-DQUILLBEAT_CATALOGUE_BASE="$base" -DQUILLBEAT_CATALOGUE_KEY="$(cat "$demo/list.pub")"
  -DQUILLBEAT_CATALOGUE_CA="$PWD/$demo/tls/ca.pem")
cmake -S . -B "$words" "${connection[@]}" >/dev/null
cmake --build "$words" -j "$(nproc)" --target quillbeat-cli

cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${connection[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"

export WINEPREFIX="$PWD/$dir/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko to offer to install, and no menu entries written into the person's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/made" ]]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >"$dir/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/made"
fi
# (A server this prefix already has, persistent or not, serves the stage as well.)
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# quillbeat-cli.exe carries its runtime: every DLL it imports is one of the system's own, which a fresh
# Wine prefix holds in system32 (a DLL of the cross compiler's, such as libstdc++-6.dll, is not there).
for library in $(x86_64-w64-mingw32-objdump -p "$dir/bin/quillbeat-cli.exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  if ! find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$library" | grep -q .; then
    echo "quillbeat-cli.exe needs $library, which is not a DLL of the system's own" >&2
    exit 1
  fi
done

logs="$dir/logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
for test in "$dir"/bin/*_test.exe; do
  name=$(basename "$test" .exe)
  launcher=()
  if [[ "$name" == fetcher_contract_test ]]; then launcher=(tests/support/with_fetch_server.sh); fi
  echo "== $name (Wine)"
  QUILLBEAT_FETCH_SERVER_DRIVE=Z: timeout 600 "${launcher[@]}" wine "$test" --gtest_brief=1 >"$logs/$name.log" 2>&1 ||
    status=1
  cat "$logs/$name.log"
done
echo "== the command-line table: quillbeat-cli.exe (Wine) beside the Linux quillbeat-cli"
QUILLBEAT_CLI_LINUX="$PWD/$words/bin/quillbeat-cli" QUILLBEAT_CLI_WINDOWS="$PWD/$dir/bin/quillbeat-cli.exe" \
  QUILLBEAT_DEMO_DIR="$PWD/$demo" QUILLBEAT_DEMO_PORT="$port" QUILLBEAT_SIGN="$PWD/$words/bin/quillbeat-sign" \
  QUILLBEAT_WINDOWS_FIXTURES="$PWD/$dir/bin/fixtures" \
  node --test --test-concurrency=1 tests/windows/cli_table.test.mjs >"$logs/cli_table.log" 2>&1 || status=1
cat "$logs/cli_table.log"
exit $status
