#!/usr/bin/env bash
# Makes the demo's home afresh, as a Mac posing build of the demo sees it: the "user" install location
# chosen (tools install into HOME/Applications) and an older Mellic (2.4.0) installed, so that an update
# shows too. Everything is under HOME, which is removed first.
#   scripts/demo-home.sh HOME
set -euo pipefail
home=$1
rm -rf "$home"
mellic="$home/Applications/Mellic.app/Contents"
mkdir -p "$mellic"
printf '{"CFBundleIdentifier":"app.quillbeat.mellic","CFBundleShortVersionString":"2.4.0"}' >"$mellic/Info.plist"
mkdir -p "$home/.local/share/com.quillbeat.app"
printf '{"keep_apps_updated": false, "channel": "stable", "install_location": "user"}\n' \
  >"$home/.local/share/com.quillbeat.app/settings.json"
