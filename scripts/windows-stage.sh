#!/usr/bin/env bash
# The Windows stage of ./run test: cross-compiles for 64-bit Windows with mingw-w64 (windows/CMakeLists.txt)
# and runs the Windows test programs under Wine, in a Wine prefix of the stage's own inside the build
# folder (made once, then reused). Nothing asks a question or opens a window.
#   scripts/windows-stage.sh [BUILD_DIR]   (default build-windows)
# One wineserver serves the whole stage (a program then starts in a fraction of a second), and ends
# with it. The test programs are the Windows build's CTest tests, run through Wine
# (tests/windows/wine_run.sh), beside the servers tests/fetch_server_tests.cmake names; the
# command-line table (tests/windows/cli_table.test.mjs) runs quillbeat-cli.exe beside the Linux
# program built with Windows' words, both connected to one demo catalogue served natively.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build folder, relative to the checkout or absolute, is used by its absolute path from here on.
dir=${1:-build-windows}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The WebView2 SDK for the window (quillbeat.exe), restored by name from NuGet into the build folder
# once (windows/webview2-sdk.csproj pins its version). Without dotnet or NuGet the rest is built and
# run without the window, saying so; in CI the window must be built.
sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' windows/webview2-sdk.csproj)
sdk_dir="$dir/webview2-sdk"
sdk_native="$sdk_dir/packages/microsoft.web.webview2/$sdk_version/build/native"
restore_sdk() {
  [[ -f "$sdk_native/include/WebView2.h" ]] && return 0
  if ! command -v dotnet >/dev/null; then
    sdk_missing="the dotnet client is not installed"
    return 1
  fi
  mkdir -p "$sdk_dir"
  cp windows/webview2-sdk.csproj "$sdk_dir/"
  if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$sdk_dir/webview2-sdk.csproj" --packages "$sdk_dir/packages" >"$sdk_dir/restore.log" 2>&1; then
    sdk_missing="dotnet restore could not get Microsoft.Web.WebView2 $sdk_version from NuGet (see $sdk_dir/restore.log)"
    return 1
  fi
  if [[ ! -f "$sdk_native/include/WebView2.h" ]]; then
    sdk_missing="the restored Microsoft.Web.WebView2 $sdk_version has no build/native/include/WebView2.h"
    return 1
  fi
}
sdk_missing=""
window_sdk="$sdk_native"
if ! restore_sdk; then
  window_sdk=""
  echo "The Windows window (quillbeat.exe) was not built: $sdk_missing." >&2
  if [[ "${CI:-}" == true ]]; then exit 1; fi
fi

port=$(QUILLBEAT_DEMO_PORT=${QUILLBEAT_WINDOWS_DEMO_PORT:-} scripts/demo-port.sh "$dir")
base="https://localhost:$port"
demo="$dir/demo"
words="$dir/linux-words"
# The Linux quillbeat-cli with Windows' words, beside which the command-line table runs quillbeat-cli.exe,
# and its signing tool, which makes the demo catalogue both programs are connected to (at localhost:
# Wine matches certificates to names, not to addresses).
# It builds the native fetch servers the Windows fetcher contract test runs beside as well.
cmake -S . -B "$words" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DQUILLBEAT_BUILD_APP=OFF \
  -DQUILLBEAT_BUILD_TESTS=ON -DQUILLBEAT_BUILD_BENCH=OFF -DQUILLBEAT_TARGET_OS=windows -DQUILLBEAT_TARGET_ARCH=x86_64 \
  >/dev/null
cmake --build "$words" -j "$(nproc)" --target quillbeat-sign quillbeat-pack-ui fixture_fetch_servers
scripts/make-demo-catalogue.sh "$demo" "$base" "$words/bin/quillbeat-sign" >/dev/null
connection=(-DQUILLBEAT_CATALOGUE_BASE="$base" -DQUILLBEAT_CATALOGUE_KEY="$(cat "$demo/list.pub")"
  -DQUILLBEAT_CATALOGUE_CA="$demo/tls/ca.pem")
cmake -S . -B "$words" "${connection[@]}" >/dev/null
cmake --build "$words" -j "$(nproc)" --target quillbeat-cli

cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${connection[@]}" -DQUILLBEAT_WEBVIEW2_SDK="$window_sdk" \
  -DQUILLBEAT_PACK_UI="$words/bin/quillbeat-pack-ui" -DQUILLBEAT_FETCH_SERVERS="$words/bin/fixtures/fetch_servers" >/dev/null
cmake --build "$dir" -j "$(nproc)"

export WINEPREFIX="$dir/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko to offer to install, and no menu entries written into the person's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/made" ]]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >"$dir/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/made"
fi
# No window manager (Xvfb has none) manages Wine's windows: Wine would otherwise wait two seconds for
# one at the end of every window.
if [[ ! -f "$WINEPREFIX/unmanaged" ]]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >"$dir/unmanaged.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/unmanaged"
fi
# (A server this prefix already has, persistent or not, serves the stage as well.)
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# The window's tests need a display: an Xvfb of the stage's own, ended with the stage.
if [[ -n "$window_sdk" ]]; then
  : >"$dir/xvfb-display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$dir/xvfb-display" 2>/dev/null &
  xvfb=$!
  trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [[ -s "$dir/xvfb-display" ]] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$dir/xvfb-display")"
fi

# quillbeat-cli.exe carries its runtime: every DLL it imports is one of the system's own, which a fresh
# Wine prefix holds in system32 (a DLL of the cross compiler's, such as libstdc++-6.dll, is not there).
for library in $(x86_64-w64-mingw32-objdump -p "$dir/bin/quillbeat-cli.exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  if ! find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$library" | grep -q .; then
    echo "quillbeat-cli.exe needs $library, which is not a DLL of the system's own" >&2
    exit 1
  fi
done

# quillbeat.exe likewise, but for the SDK's WebView2Loader.dll, which sits beside it.
if [[ -n "$window_sdk" ]]; then
  for library in $(x86_64-w64-mingw32-objdump -p "$dir/bin/quillbeat.exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    if [[ "$library" != WebView2Loader.dll ]] &&
      ! find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$library" | grep -q .; then
      echo "quillbeat.exe needs $library, which is not a DLL of the system's own" >&2
      exit 1
    fi
  done
  if [[ ! -f "$dir/bin/WebView2Loader.dll" ]]; then
    echo "quillbeat.exe has no WebView2Loader.dll beside it" >&2
    exit 1
  fi
fi

logs="$dir/logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
# The Windows test programs, each a CTest test run under Wine (windows/CMakeLists.txt), one at a time
# in the one Wine prefix.
ctest --test-dir "$dir" --output-on-failure --no-tests=error || status=1
echo "== the command-line table: quillbeat-cli.exe (Wine) beside the Linux quillbeat-cli"
QUILLBEAT_CLI_LINUX="$words/bin/quillbeat-cli" QUILLBEAT_CLI_WINDOWS="$dir/bin/quillbeat-cli.exe" \
  QUILLBEAT_DEMO_DIR="$demo" QUILLBEAT_DEMO_PORT="$port" QUILLBEAT_SIGN="$words/bin/quillbeat-sign" \
  QUILLBEAT_WINDOWS_FIXTURES="$dir/bin/fixtures" \
  node --test --test-concurrency=1 tests/windows/cli_table.test.mjs >"$logs/cli_table.log" 2>&1 || status=1
cat "$logs/cli_table.log"
echo "== the installer: made, signed, installed, upgraded and removed (Wine)"
scripts/msi-stage.sh "$dir" >"$logs/installer.log" 2>&1 || status=1
cat "$logs/installer.log"
exit $status
