#!/usr/bin/env bash
# The maker's release check over a slow link, beside curl fetching the same packages in the same run.
#
# The link is bench/refresh_link.sh's: a relay on loopback (bench/link/latency_proxy.mjs) delays every
# byte 40 ms each way (a round trip of 80 ms) in front of an HTTP/2 server (bench/link/static_server.mjs).
# It serves a signed catalogue of 10 tools, each with 3 packages of 8 MiB: a Windows Installer database
# made with wixl and two disk images in the form the hdiutil stand-in opens (the check's build names the
# stand-ins of tools/standins as its hdiutil and plutil, since macOS's cannot run here).
# Measured as whole processes, from start to end, RUNS rounds of the three in turn:
#   check  quillbeat-sign check: the list, 10 manifests, then the 30 packages downloaded and checked
#   curl   curl --http2 --parallel fetching the 30 packages (only downloading)
#   floor  libcurl alone (bench/link/reuse_fetch.c) fetching what the check fetches, in its three rounds
#          (the list, then the 10 manifests at once, then the 30 packages at once) on one connection
# Prints each median, the check's ratios to curl (aim: 1.2 or below) and to the floor, and the check's
# peak memory, the largest resident size of the check or any program it started (aim: below 40 MiB).
#
#   bench/release_check_link.sh [RUNS]      (default 3; QUILLBEAT_BUILD_DIR to use an existing build: its
#                                            quillbeat-sign-standins, the tests' copy, when it has one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-3}
tools=10
one_way_ms=40
package_mib=8

build=${QUILLBEAT_BUILD_DIR:-$root/build-bench-check}
if [[ -z "${QUILLBEAT_BUILD_DIR:-}" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_BUILD_APP=OFF \
    -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF -DQUILLBEAT_HDIUTIL="$build/bin/standins/hdiutil" \
    -DQUILLBEAT_PLUTIL="$build/bin/standins/plutil" >/dev/null
  cmake --build "$build" -j2 --target quillbeat-sign quillbeat-standins >/dev/null
fi
sign=$build/bin/quillbeat-sign
[[ -x "$build/bin/quillbeat-sign-standins" ]] && sign=$build/bin/quillbeat-sign-standins

# shellcheck source=bench/link/link.sh
source "$root/bench/link/link.sh"
reuse_fetch=$scratch/reuse_fetch
read -r -a curl_flags <<<"$(pkg-config --cflags --libs libcurl)"
cc -O2 -o "$reuse_fetch" "$root/bench/link/reuse_fetch.c" "${curl_flags[@]}"

site=$scratch/site
mkdir -p "$site/manifests" "$site/packages" "$scratch/keys"
start server node "$root/bench/link/static_server.mjs" "$site" "$scratch/server.pem" "$scratch/server.key"
start relay node "$root/bench/link/latency_proxy.mjs" "$port" "$one_way_ms"
base=https://127.0.0.1:$port

# --- the packages: real files, made once ----------------------------------------------------------
# make_installer FILE VERSION: a Windows Installer database holding PACKAGE_MIB MiB of random bytes.
make_installer() {
  local work=$scratch/wix
  mkdir -p "$work"
  head -c $((package_mib << 20)) /dev/urandom >"$work/payload.bin"
  cat >"$work/product.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Bench tool" Language="1033" Version="$2" Manufacturer="Maker"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Tool">
      <Component Id="Main" Guid="*"><File Id="payload" Source="payload.bin"/></Component>
    </Directory></Directory></Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
WXS
  wixl -o "$1" "$work/product.wxs"
}
# make_image FILE BUNDLE VERSION: the stand-in's disk image holding BUNDLE with PACKAGE_MIB MiB in it.
make_image() {
  local work=$scratch/image
  rm -rf "$work" && mkdir -p "$work/$2/Contents/MacOS"
  printf '{"CFBundleIdentifier":"app.bench","CFBundleShortVersionString":"%s"}' "$3" >"$work/$2/Contents/Info.plist"
  head -c $((package_mib << 20)) /dev/urandom >"$work/$2/Contents/MacOS/tool"
  tar -cf "$1" -C "$work" .
}

"$sign" keygen "$scratch/keys/list.pem" >/dev/null
apps=""
urls=()
package_urls=()
manifest_urls=()
for ((i = 1; i <= tools; i++)); do
  id=$(printf 'tool-%02d' "$i")
  "$sign" keygen "$scratch/keys/$id.pem" >/dev/null
  # Every tool is at 1.4.0, so one installer serves them all under their own names.
  [[ -f "$scratch/installer.msi" ]] || make_installer "$scratch/installer.msi" 1.4.0
  cp "$scratch/installer.msi" "$site/packages/$id-1.4.0-Windows-x64.msi"
  make_image "$site/packages/$id-macOS-x86_64.dmg" "Tool $i.app" 1.4.0
  make_image "$site/packages/$id-1.4.0-macOS-arm64.dmg" "Tool $i.app" 1.4.0
  files=("$site/packages/$id-1.4.0-Windows-x64.msi" "$site/packages/$id-macOS-x86_64.dmg"
    "$site/packages/$id-1.4.0-macOS-arm64.dmg")
  for file in "${files[@]}"; do
    urls+=(-o /dev/null "$base/packages/$(basename "$file")")
    package_urls+=("$base/packages/$(basename "$file")")
  done
  manifest_urls+=("$base/manifests/$id.json")
  rows=$("$sign" package-rows --prefix "$id" --version 1.4.0 --base "$base/packages/" "${files[@]}")
  printf '{"format_version":1,"version":"1.4.0","artifacts":%s}\n' "$rows" >"$scratch/manifest.json"
  "$sign" sign "$scratch/keys/$id.pem" "$scratch/manifest.json" >"$site/manifests/$id.json"
  apps+="${apps:+,}{\"id\":\"$id\",\"name\":\"Tool $i\",\"summary\":\"Tool number $i.\",\"package_prefix\":\"$id\","
  apps+="\"bundle_name\":\"Tool $i.app\",\"manifest_url\":\"$base/manifests/$id.json\","
  apps+="\"public_key\":\"$("$sign" public-key "$scratch/keys/$id.pem")\",\"enabled\":true,\"info_url\":null}"
done
printf '{"format_version":1,"channel":"stable","apps":[%s]}\n' "$apps" >"$scratch/list.json"
"$sign" sign "$scratch/keys/list.pem" "$scratch/list.json" >"$site/latest-stable.json"
list_key=$("$sign" public-key "$scratch/keys/list.pem")

check() {
  /usr/bin/time -f '%M' -o "$scratch/peak" "$sign" check --list "$base" --key "$list_key" --ca "$scratch/ca.pem" \
    >"$scratch/report" 2>/dev/null || {
    echo "the check failed: $(tail -n 5 "$scratch/report")" >&2
    return 1
  }
  [[ $(tail -n1 "$scratch/report") == "$((3 * tools)) packages checked, 0 failed." ]] || {
    echo "the check did not check every package: $(tail -n1 "$scratch/report")" >&2
    return 1
  }
  cat "$scratch/peak" >>"$scratch/peaks"
}
fetch() { curl --http2 -sSf --no-progress-meter --cacert "$scratch/curl-trust.pem" --parallel --parallel-max 50 "${urls[@]}"; }
floor() { "$reuse_fetch" "$scratch/curl-trust.pem" "$base/latest-stable.json" -- "${manifest_urls[@]}" -- "${package_urls[@]}"; }

# measure LABEL COMMAND...: runs the command once and appends its milliseconds to $scratch/LABEL.
measure() {
  local label=$1 start end
  shift
  start=$(now_ms)
  "$@"
  end=$(now_ms)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f\n", b - a}' >>"$scratch/$label"
}

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# One fetch of everything first, so the server holds every file before anything is timed.
fetch
for ((round = 1; round <= runs; round++)); do
  measure check check
  measure curl fetch
  measure floor floor
done
c=$(median <"$scratch/check")
f=$(median <"$scratch/curl")
l=$(median <"$scratch/floor")
echo "Over a link of $((2 * one_way_ms)) ms round trip, $tools tools x 3 packages of $package_mib MiB, median of $runs:"
printf '  %-44s %s ms   (runs: %s)\n' "quillbeat-sign check (download and check)" "$c" "$(tr '\n' ' ' <"$scratch/check")"
printf '  %-44s %s ms   (runs: %s)\n' "curl --parallel (download only)" "$f" "$(tr '\n' ' ' <"$scratch/curl")"
printf '  %-44s %s ms   (runs: %s)\n' "libcurl, the check's three rounds (floor)" "$l" "$(tr '\n' ' ' <"$scratch/floor")"
awk -v c="$c" -v f="$f" 'BEGIN {printf "  check / curl %.2f (aim: 1.2 or below)\n", c / f}'
paste -d' ' "$scratch/check" "$scratch/curl" | awk '{print $1 / $2}' | median |
  awk '{printf "  median of the ratios in each round: %.2f\n", $1}'
awk -v c="$c" -v l="$l" -v f="$f" 'BEGIN {printf "  check / floor %.2f (the floor itself is %.2f x curl)\n", c / l, l / f}'
peak=$(sort -n "$scratch/peaks" | tail -n1)
awk -v k="$peak" 'BEGIN {printf "  peak memory of the check: %.1f MiB (aim: below 40)\n", k / 1024}'
