#!/usr/bin/env bash
# Makes the Windows installer of a built Windows tree (windows/CMakeLists.txt with the WebView2 SDK):
# quillbeat-{version}-x64.msi in OUT_DIR, made with wixl from packaging/windows/quillbeat.wxs, holding
# quillbeat.exe, quillbeat-cli.exe (both stripped) and WebView2Loader.dll. When the build names a
# code-signing certificate (QUILLBEAT_SIGNING_PKCS12 and QUILLBEAT_SIGNING_PASSWORD_FILE), both
# programs and then the installer are signed with osslsigncode, which reads the password from its file
# itself. Prints the installer's path.
#   scripts/package-msi.sh BUILD_DIR OUT_DIR [--version VERSION]
# --version makes an installer of another version from the same programs (the tests' next version).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
out=$2
release="$build/packaging/release.env"
setting() { sed -n "s/^$1=//p" "$release"; }
if [[ ! -f "$release" ]]; then
  echo "package-msi: $build is not a configured build tree" >&2
  exit 1
fi
version=$(setting version)
product_name=$(setting product_name)
if [[ -z "$product_name" ]]; then
  echo "package-msi: $release names no product_name" >&2
  exit 1
fi
if [[ "${3:-}" == --version ]]; then version=$4; fi
if [[ ! "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-msi: the version \"$version\" is not three numbers" >&2
  exit 1
fi
for program in quillbeat.exe quillbeat-cli.exe WebView2Loader.dll; do
  if [[ ! -f "$build/bin/$program" ]]; then
    echo "package-msi: $build/bin has no $program (the window needs the WebView2 SDK)" >&2
    exit 1
  fi
done
pkcs12=$(setting signing_pkcs12)
password_file=$(setting signing_password_file)
if [[ -n "$pkcs12" && (! -f "$pkcs12" || ! -f "$password_file") ]]; then
  echo "package-msi: the signing certificate $pkcs12 or its password file $password_file is not there" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# sign FILE: signs FILE in place. osslsigncode's own messages name no password; they are shown only
# when it fails.
sign() {
  osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "$product_name" -i https://quillbeat.app/ \
    -in "$1" -out "$1.signed" >"$work/sign.log" 2>&1 || {
    cat "$work/sign.log" >&2
    echo "package-msi: $(basename "$1") could not be signed" >&2
    exit 1
  }
  mv "$1.signed" "$1"
}

cp "$build/bin/quillbeat.exe" "$build/bin/quillbeat-cli.exe" "$build/bin/WebView2Loader.dll" icons/quillbeat.ico "$work/"
x86_64-w64-mingw32-strip "$work/quillbeat.exe" "$work/quillbeat-cli.exe"
if [[ -n "$pkcs12" ]]; then
  sign "$work/quillbeat.exe"
  sign "$work/quillbeat-cli.exe"
fi
mkdir -p "$out"
installer="$(cd "$out" && pwd)/quillbeat-$version-x64.msi"
wxs="$PWD/packaging/windows/quillbeat.wxs"
(cd "$work" && wixl -a x64 -D "Version=$version" -D "ProductName=$product_name" -o quillbeat.msi "$wxs")
if [[ -n "$pkcs12" ]]; then sign "$work/quillbeat.msi"; fi
mv "$work/quillbeat.msi" "$installer"
echo "$installer"
