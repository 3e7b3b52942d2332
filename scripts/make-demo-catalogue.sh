#!/usr/bin/env bash
# Makes the demo catalogue: keys (kept between runs, never committed), a certificate authority and a
# loopback server certificate, and the signed list, manifests and details of the six demo tools.
#   scripts/make-demo-catalogue.sh OUT_DIR BASE_ADDRESS QUILLBEAT_SIGN
# Afterwards OUT_DIR/list.pub holds the list key, OUT_DIR/tls/ca.pem the authority to build with, and
# OUT_DIR/site/ the files to serve at BASE_ADDRESS. Six tools: orlend is disabled, quenby's manifest is
# signed with the wrong key (refused), torvish has no details. Each manifest lists a Windows, an Intel
# Mac and an Apple-silicon Mac package, all real and served from site/packages/CHANNEL/: each Mac "disk
# image" is a tar archive, which the stand-in hdiutil of tools/standins opens, holding a small bundle
# whose Info.plist is the JSON that plutil would print for it; the Windows one is a Windows Installer
# database made with wixl whose ProductVersion is the manifest's version. So `quillbeat-sign check` on
# the served catalogue passes every package and refuses only quenby's manifest.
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

# padding FILE BYTES SEED: writes BYTES bytes that look random into FILE, the same bytes for the same SEED.
padding() {
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$3" >"$1"
}

# package CHANNEL ID NAME VERSION PADDING FILENAME: makes site/packages/CHANNEL/FILENAME, an archive of
# NAME.app with PADDING bytes of resources (the same bytes on every run), and prints its path.
package() {
  local channel=$1 id=$2 name=$3 version=$4 bytes=$5 filename=$6
  local stage="$out/stage/$channel-$filename" image="$out/site/packages/$channel/$filename"
  rm -rf "$stage"
  mkdir -p "$stage/$name.app/Contents/Resources" "$(dirname "$image")"
  printf '{"CFBundleIdentifier":"app.quillbeat.%s","CFBundleShortVersionString":"%s"}' "$id" "$version" \
    >"$stage/$name.app/Contents/Info.plist"
  printf '%s %s, a demo bundle: it holds no program.\n' "$name" "$version" >"$stage/$name.app/Contents/Resources/about.txt"
  padding "$stage/$name.app/Contents/Resources/$id.dat" "$bytes" "$channel-$filename"
  tar --format=ustar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$image" -C "$stage" "$name.app"
  rm -rf "$stage"
  echo "$image"
}

# guid TEXT: a GUID made from TEXT's SHA-256, the same for the same TEXT.
guid() {
  local hex
  hex=$(printf '%s' "$1" | sha256sum | tr a-f A-F)
  echo "${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}"
}

# installer CHANNEL ID NAME VERSION PADDING FILENAME: makes site/packages/CHANNEL/FILENAME, a Windows
# Installer database made with wixl whose ProductName is NAME and ProductVersion VERSION, installing a
# short note and PADDING bytes into Program Files\NAME, and prints its path. wixl writes the time into
# every database it makes, so one made from the same sources before (kept in OUT_DIR/installers/) is
# used again: the package, and the manifest that signs its checksum, stay the same between runs.
installer() {
  local channel=$1 id=$2 name=$3 version=$4 bytes=$5 filename=$6
  local stage="$out/stage/$channel-$filename" msi="$out/site/packages/$channel/$filename"
  rm -rf "$stage"
  mkdir -p "$stage" "$(dirname "$msi")"
  printf '%s %s, a demo installer: it holds no program.\n' "$name" "$version" >"$stage/about.txt"
  padding "$stage/$id.dat" "$bytes" "$channel-$filename"
  cat >"$stage/product.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$(guid "$channel-$filename")" Name="$name" Language="1033" Version="$version"
           Manufacturer="Quillbeat demo" UpgradeCode="$(guid "upgrade-$id")">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="$name">
          <Component Id="Main" Guid="$(guid "component-$id")">
            <File Id="about" Source="about.txt"/>
            <File Id="data" Source="$id.dat"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
WXS
  local sources kept
  sources=$(cat "$stage/product.wxs" "$stage/about.txt" "$stage/$id.dat" | sha256sum | cut -c1-64)
  kept="$out/installers/$channel-$filename"
  if [[ ! -f "$kept" || "$(cat "$kept.sources" 2>/dev/null)" != "$sources" ]]; then
    mkdir -p "$out/installers"
    wixl -o "$kept" "$stage/product.wxs" >/dev/null
    echo "$sources" >"$kept.sources"
  fi
  cp "$kept" "$msi"
  rm -rf "$stage"
  echo "$msi"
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
      bytes=$((1200000 + ${#summary} * 9000))
      if [[ "$platform" == windows ]]; then
        file=$(installer "$channel" "$id" "$name" "$version" "$bytes" "$filename")
      else
        file=$(package "$channel" "$id" "$name" "$version" "$bytes" "$filename")
      fi
      checksum=$(sha256sum "$file" | cut -c1-64)
      size=$(stat -c %s "$file")
      url="$base/packages/$channel/$filename"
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
