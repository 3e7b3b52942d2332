#!/usr/bin/env bash
# ./run package: the releases a person installs, in dist/: quillbeat_{version}_amd64.deb from a Release
# build with Debian's hardening flags (build-release), and quillbeat-{version}-x64.msi from a Release
# cross build with the WebView2 SDK (build-release-windows). The options go to both configures: the
# catalogue connection and, for the Windows programs and installer, the code-signing certificate, e.g.
#   ./run package -DQUILLBEAT_CATALOGUE_BASE=https://catalogue.example.org -DQUILLBEAT_CATALOGUE_KEY=… \
#     -DQUILLBEAT_SIGNING_PKCS12=/secure/signer.p12 -DQUILLBEAT_SIGNING_PASSWORD_FILE=/secure/signer.password
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build build-release -j "$jobs" --target quillbeat quillbeat-cli

# The WebView2 SDK, restored by name from NuGet into the build folder once (windows/webview2-sdk.csproj).
sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' windows/webview2-sdk.csproj)
sdk_dir="$PWD/build-release-windows/webview2-sdk"
sdk_native="$sdk_dir/packages/microsoft.web.webview2/$sdk_version/build/native"
if [[ ! -f "$sdk_native/include/WebView2.h" ]]; then
  mkdir -p "$sdk_dir"
  cp windows/webview2-sdk.csproj "$sdk_dir/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$sdk_dir/webview2-sdk.csproj" --packages "$sdk_dir/packages" >"$sdk_dir/restore.log" 2>&1 || {
    echo "release: dotnet restore could not get Microsoft.Web.WebView2 $sdk_version (see $sdk_dir/restore.log)" >&2
    exit 1
  }
fi
cmake --no-warn-unused-cli -S . -B build-release-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_WEBVIEW2_SDK="$sdk_native" "$@" >/dev/null
cmake --build build-release-windows -j "$jobs" --target quillbeat quillbeat-cli webview2_loader

scripts/package-deb.sh build-release dist
scripts/package-msi.sh build-release-windows dist
