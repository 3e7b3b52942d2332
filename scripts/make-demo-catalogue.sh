#!/usr/bin/env bash
# Makes the demo catalogue: keys (kept between runs, never committed), a certificate authority and a
# loopback server certificate, and the signed list, manifests and details of the six demo tools.
#   scripts/make-demo-catalogue.sh OUT_DIR BASE_ADDRESS QUILLBEAT_SIGN
# Afterwards OUT_DIR/list.pub holds the list key, OUT_DIR/tls/ca.pem the authority to build with, and
# OUT_DIR/site/ the files to serve at BASE_ADDRESS. Six tools: orlend is disabled, quenby's manifest is
# signed with the wrong key (refused), torvish has no details. Each manifest lists a Windows, an Intel
# Mac and an Apple-silicon Mac package; the Intel Mac one is real and served from site/packages/: its
# "disk image" is a tar archive, which the stand-in hdiutil of tools/standins opens, holding a small
# bundle whose Info.plist is the JSON that plutil would print for it.
set -euo pipefail
out=$1
base=$2
sign=$3
mkdir -p "$out/keys" "$out/tls" "$out/payloads"
rm -rf "$out/site"
mkdir -p "$out/site/manifests" "$out/site/details" "$out/site/packages"

key() {  # key NAME: the private key file, made once
  local file="$out/keys/$1.pem"
  [[ -f "$file" ]] || "$sign" keygen "$file" >/dev/null
  echo "$file"
}

list_key=$(key list)
"$sign" public-key "$list_key" >"$out/list.pub"

if [[ ! -f "$out/tls/server.pem" ]]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj "/CN=Quillbeat demo authority" \
    -keyout "$out/tls/ca.key" -out "$out/tls/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$out/tls/server.key" -out "$out/tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$out/tls/server.ext"
  openssl x509 -req -in "$out/tls/server.csr" -CA "$out/tls/ca.pem" -CAkey "$out/tls/ca.key" -CAcreateserial \
    -days 3650 -extfile "$out/tls/server.ext" -out "$out/tls/server.pem" 2>/dev/null
  chmod 600 "$out/tls/ca.key" "$out/tls/server.key"
fi

signed() {  # signed KEYFILE PAYLOAD_FILE TARGET
  "$sign" sign "$1" "$2" >"$3"
}

# package CHANNEL ID NAME VERSION PADDING: makes site/packages/CHANNEL/ID-macOS-x86_64.dmg, an archive of
# NAME.app with PADDING bytes of resources (the same bytes on every run), and prints its path.
package() {
  local channel=$1 id=$2 name=$3 version=$4 padding=$5
  local stage="$out/stage/$channel-$id" image="$out/site/packages/$channel/$id-macOS-x86_64.dmg"
  rm -rf "$stage"
  mkdir -p "$stage/$name.app/Contents/Resources" "$(dirname "$image")"
  printf '{"CFBundleIdentifier":"app.quillbeat.%s","CFBundleShortVersionString":"%s"}' "$id" "$version" \
    >"$stage/$name.app/Contents/Info.plist"
  printf '%s %s, a demo bundle: it holds no program.\n' "$name" "$version" >"$stage/$name.app/Contents/Resources/about.txt"
  head -c "$padding" /dev/zero | openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$channel-$id" \
    >"$stage/$name.app/Contents/Resources/$id.dat"
  tar --format=ustar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$image" -C "$stage" "$name.app"
  rm -rf "$stage"
  echo "$image"
}

# id | name | summary | version | enabled | details
tools=(
  "vantor|Vantor|Finds any file on your disks as you type.|3.1.0|true|yes"
  "mellic|Mellic|Shows how loud your audio is, live, in the menu bar.|2.4.1|true|yes"
  "orlend|Orlend|Keeps short notes one click away.|1.0.0|false|yes"
  "pasquen|Pasquen|Renames many files at once with simple rules.|1.8.0|true|yes"
  "torvish|Torvish|Checks the links in your documents before you share them.|0.9.2|true|no"
  "quenby|Quenby|Packs folders into small archives.|4.0.0|true|yes"
)
declare -A sites=([vantor]=https://vantor.app/ [mellic]=https://mellic.app/ [orlend]=https://quillbeat.app/
  [pasquen]=https://pasquen.torvish.app/ [torvish]=https://torvish.app/ [quenby]=https://quillbeat.app/)

for channel in stable early; do
  apps=""
  for row in "${tools[@]}"; do
    IFS='|' read -r id name summary version enabled details <<<"$row"
    [[ "$channel" == early ]] && version="${version%.*}.$((${version##*.} + 1))"
    tool_key=$(key "$id")
    public=$("$sign" public-key "$tool_key")
    info=null
    [[ "$details" == yes ]] && info="\"$base/details/$channel-$id.json\""
    apps+="${apps:+,}{\"id\":\"$id\",\"name\":\"$name\",\"summary\":\"$summary\",\"package_prefix\":\"$id\","
    apps+="\"bundle_name\":\"$name.app\",\"manifest_url\":\"$base/manifests/$channel-$id.json\","
    apps+="\"public_key\":\"$public\",\"enabled\":$enabled,\"info_url\":$info}"

    artifacts=""
    for pair in "windows x64 $id-$version-Windows-x64.msi" "macos x86_64 $id-macOS-x86_64.dmg" \
      "macos arm64 $id-$version-macOS-arm64.dmg"; do
      read -r platform architecture filename <<<"$pair"
      checksum=$(printf '%s' "$filename" | sha256sum | cut -c1-64)
      size=$((20000000 + ${#summary} * 731000))
      url="https://downloads.quillbeat.app/$id/$filename"
      if [[ "$architecture" == x86_64 ]]; then
        image=$(package "$channel" "$id" "$name" "$version" $((1200000 + ${#summary} * 9000)))
        checksum=$(sha256sum "$image" | cut -c1-64)
        size=$(stat -c %s "$image")
        url="$base/packages/$channel/$filename"
      fi
      artifacts+="${artifacts:+,}{\"platform\":\"$platform\",\"architecture\":\"$architecture\","
      artifacts+="\"filename\":\"$filename\",\"sha256\":\"$checksum\",\"size\":$size,\"url\":\"$url\"}"
    done
    manifest="$out/payloads/$channel-$id-manifest.json"
    printf '{"format_version":1,"version":"%s","artifacts":[%s]}\n' "$version" "$artifacts" >"$manifest"
    # quenby's manifest is signed with the list key, not its own: the program refuses it.
    manifest_key=$tool_key
    [[ "$id" == quenby ]] && manifest_key=$list_key
    signed "$manifest_key" "$manifest" "$out/site/manifests/$channel-$id.json"

    if [[ "$details" == yes ]]; then
      site=${sites[$id]}
      payload="$out/payloads/$channel-$id-details.json"
      printf '{"format_version":1,"app_id":"%s","version":"%s","released":"2026-11-%02d",' "$id" "$version" \
        $((10 + ${#id})) >"$payload"
      printf '"notes":["Starts faster on large folders.","Clearer messages when something cannot be read.",' >>"$payload"
      printf '"Works with the newest macOS release."],"needs":"macOS 13 Ventura or later, 200 MB of space",' >>"$payload"
      printf '"platforms":["macOS on Apple silicon","macOS on Intel"],"site":"%s","support":"%ssupport"}\n' \
        "$site" "$site" >>"$payload"
      signed "$list_key" "$payload" "$out/site/details/$channel-$id.json"
    fi
  done
  list="$out/payloads/latest-$channel.json"
  printf '{"format_version":1,"channel":"%s","apps":[%s]}\n' "$channel" "$apps" >"$list"
  signed "$list_key" "$list" "$out/site/latest-$channel.json"
done
