#!/usr/bin/env bash
# The Windows installer's tests, the last part of the Windows stage (scripts/windows-stage.sh): makes the
# installer of the built Windows tree twice, at the build's version and at the next one, both signed
# with a throwaway code-signing certificate (made once in BUILD_DIR/test-signing and named to the
# build through its signing settings), and runs tests/packaging/msi.test.mjs under Wine in a Wine
# prefix made afresh for the run, so that what the installers leave is all that is there.
#   scripts/msi-stage.sh [BUILD_DIR]   (default build-windows)
# The packaging is traced (strace, execve) for the test that no command line carries the password.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build folder, relative to the checkout or absolute, is used by its absolute path from here on.
dir=$(realpath -m "${1:-build-windows}")
if [[ ! -f "$dir/bin/quillbeat.exe" ]]; then
  echo "The Windows installer was not made: $dir has no quillbeat.exe (it needs the WebView2 SDK)." >&2
  if [[ "${CI:-}" == true ]]; then exit 1; fi
  exit 0
fi

signing="$dir/test-signing"
if [[ ! -f "$signing/signer.p12" ]]; then
  rm -rf "$signing"
  mkdir -p "$signing"
  (
    umask 077
    openssl rand -base64 24 >"$signing/password"
    openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj "/CN=Quillbeat test code signing" \
      -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
      -keyout "$signing/signer.key" -out "$signing/signer.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$signing/signer.key" -in "$signing/signer.pem" -out "$signing/signer.p12" \
      -passout "file:$signing/password"
    rm "$signing/signer.key"
    # Another signer's certificate, which the signatures must not verify against.
    openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj "/CN=Someone else" \
      -addext extendedKeyUsage=codeSigning -keyout /dev/null -out "$signing/stranger.pem" 2>/dev/null
  )
fi
cmake -S . -B "$dir" -DQUILLBEAT_SIGNING_PKCS12="$signing/signer.p12" \
  -DQUILLBEAT_SIGNING_PASSWORD_FILE="$signing/password" >/dev/null

installers="$dir/installers"
rm -rf "$installers"
mkdir -p "$installers"
version=$(sed -n 's/^version=//p' "$dir/packaging/release.env")
next="${version%.*}.$((${version##*.} + 1))"
started=$SECONDS
strace -f -qq -e trace=execve -s 65536 -o "$installers/package.trace" \
  scripts/package-msi.sh "$dir" "$installers" >"$installers/package.log" 2>&1
echo "msi-stage: the installer made in $((SECONDS - started)) s" >&2
scripts/package-msi.sh "$dir" "$installers" --version "$next" >>"$installers/package.log" 2>&1

export WINEPREFIX="$dir/installer-prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
wineboot -i >"$installers/wineboot.log" 2>&1
wineserver -w
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

QUILLBEAT_MSI="$installers/quillbeat-$version-x64.msi" QUILLBEAT_MSI_NEXT="$installers/quillbeat-$next-x64.msi" \
  QUILLBEAT_VERSION="$version" QUILLBEAT_NEXT_VERSION="$next" QUILLBEAT_SIGNING_DIR="$signing" \
  QUILLBEAT_WINDOWS_BIN="$dir/bin" QUILLBEAT_PACKAGE_TRACE="$installers/package.trace" QUILLBEAT_PACKAGE_LOG="$installers/package.log" \
  node --test --test-concurrency=1 tests/packaging/msi.test.mjs
