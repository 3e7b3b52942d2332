#!/usr/bin/env bash
# ./run demo [linux]: builds the program connected to a demo catalogue served over HTTPS on loopback and
# opens its window.
#   (default)  The program poses as an Intel Mac (scripts/mac-build.sh, in build-demo-mac): every tool
#              has a package, served slowly enough to watch its progress, and installs through stand-ins
#              for macOS's hdiutil, ditto and plutil into build/demo/mac-home/Applications. Each run
#              starts from a fresh home in which an older Mellic is installed, so an update shows too.
#   linux      The program as this computer's build sees the catalogue (build/): no tool has a Linux
#              package, so every tool reads "Unavailable".
# Before the window opens, it prints the maker's release check (quillbeat-sign check) of the demo
# catalogue. The window's HOME and XDG folders are under build/demo, never the person's own. Without a display the
# window runs under Xvfb, driven by WebDriver: it saves build/demo/window.png once the list is drawn and,
# in the Mac view, installs Vantor, saving build/demo/downloading.png mid-download and
# build/demo/installed.png after; then it prints the snapshot from quillbeat-cli and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
view=${1:-mac}
# A package trickles out at 384 KiB a second: a demo tool takes about four seconds to download.
rate=393216
demo=build/demo
headless=0
[[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && headless=1

# WebDriver may drive the window only in the headless run, which needs it to know when the list is drawn.
automation=OFF
((headless)) && automation=ON
case "$view" in
  mac)
    build=build-demo-mac
    scripts/mac-build.sh "$build" -DQUILLBEAT_AUTOMATION="$automation"
    ;;
  linux)
    build=build
    scripts/connected-build.sh "$build" -DQUILLBEAT_AUTOMATION="$automation"
    ;;
  *)
    echo "usage: ./run demo [linux]" >&2
    exit 2
    ;;
esac
catalogue="$build/demo"
port=$(<"$catalogue/port")

# shellcheck source=scripts/demo-serve.sh
source scripts/demo-serve.sh
demo_server=
trap '[[ -z "$demo_server" ]] || kill "$demo_server" 2>/dev/null || true' EXIT

# The maker's release check of what the demo serves, at full speed: every package passes, and quenby's
# manifest, signed with the list key on purpose, is the one document refused (so it exits 1). The copy
# of the tool built with the stand-ins opens the images where the build's own tool would look for macOS's.
checker="$build/bin/quillbeat-sign"
[[ -x "$build/bin/quillbeat-sign-standins" ]] && checker="$build/bin/quillbeat-sign-standins"
serve_demo "$build"
echo "quillbeat-sign check of the demo catalogue (quenby's manifest is refused on purpose, so it exits 1):"
"$checker" check --base "https://127.0.0.1:$port" --key "$(cat "$catalogue/list.pub")" --ca "$catalogue/tls/ca.pem" ||
  echo "(quillbeat-sign check exited $?)"
kill "$demo_server"
wait "$demo_server" 2>/dev/null || true
serve_demo "$build" "$rate"

# The person's folders for the window: HOME and every XDG folder under build/demo.
home="$PWD/$demo/$view-home"
if [[ "$view" == mac ]]; then scripts/demo-home.sh "$home"; fi
mkdir -p "$home"
if ((headless)); then (cd tests && npm ci --no-audit --no-fund --loglevel=error); fi
# The display's key stays where it was found: X looks for it under HOME unless told.
if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-}/.Xauthority" ]]; then export XAUTHORITY="$HOME/.Xauthority"; fi
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
if ((headless)); then
  # Screenshots are still pictures: with animations off (the page's reduced-motion look) every bar is
  # drawn at its value, not somewhere along a transition that the virtual display never gets to finish.
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  xvfb-run -a -s "-screen 0 1280x1024x24" node scripts/demo-headless.mjs "$PWD/$build/bin/quillbeat" "$PWD/$demo" \
    "$view"
  "$build/bin/quillbeat-cli" get_state | node -e \
    'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.stringify(JSON.parse(s),null,2)))'
else
  "$build/bin/quillbeat"
fi
