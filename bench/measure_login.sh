#!/usr/bin/env bash
# What a login run costs, beside the window: `quillbeat --at-login` updating one tool (the Mac-posing
# build of scripts/mac-build.sh against its demo catalogue, through the stand-ins), timed from its
# start to its own end, with the PSS of its whole process tree sampled every 20 ms for the peak; then,
# in the same run, bench/measure_startup.sh for the window program's idle memory. Runs under a private
# X display and a private session bus with dunst as the notification server. The login run's minute is
# made 1 ms (a test build's setting), so its notification's wait for the person is not counted.
#
#   bench/measure_login.sh [RUNS]   (default 3; QUILLBEAT_MAC_BUILD_DIR, default build-demo-mac)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-3}

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
if [[ -z "${QUILLBEAT_MEASURE_BUS:-}" ]]; then
  QUILLBEAT_MEASURE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

build=${QUILLBEAT_MAC_BUILD_DIR:-$root/build-demo-mac}
demo=$build/demo
identifier=$(sed -n 's/.*kProgramIdentifier = R"qbcfg(\(.*\))qbcfg";/\1/p' "$build/generated/core/build_config.h")
scratch=$(mktemp -d)
dunst &
notifier=$!
# shellcheck source=scripts/demo-serve.sh
source scripts/demo-serve.sh
demo_server=
trap 'kill $demo_server $notifier 2>/dev/null; rm -rf "$scratch"' EXIT
serve_demo "$build"

tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do tree "$child"; done
}

tree_pss() {
  local total=0 pid p
  for pid in $(tree "$1"); do
    p=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${p:-0}))
  done
  echo "$total"
}

mellic=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$demo/payloads/stable-mellic-manifest.json" | head -1)
echo "run  wall_ms  peak_PSS_KiB  Mellic_after"
for ((i = 1; i <= runs; i++)); do
  home=$(mktemp -d -p "$scratch")
  mkdir -p "$home/data/$identifier" "$home/Applications/Mellic.app/Contents"
  echo '{"keep_apps_updated": true, "channel": "stable", "install_location": "user"}' \
    >"$home/data/$identifier/settings.json"
  echo '{"CFBundleIdentifier": "app.quillbeat.mellic", "CFBundleShortVersionString": "2.4.0"}' \
    >"$home/Applications/Mellic.app/Contents/Info.plist"
  start=$(date +%s%N)
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config QUILLBEAT_TEST_LOGIN_MINUTE_MS=1 \
    "$build/bin/quillbeat" --at-login &
  pid=$!
  peak=0
  while kill -0 "$pid" 2>/dev/null && [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) != Z ]]; do
    now=$(tree_pss "$pid")
    ((now > peak)) && peak=$now
    sleep 0.02
  done
  wait "$pid"
  end=$(date +%s%N)
  after=$(sed -n 's/.*"CFBundleShortVersionString": *"\([^"]*\)".*/\1/p' \
    "$home/Applications/Mellic.app/Contents/Info.plist")
  echo "$i    $(((end - start) / 1000000))  $peak  $after (offered $mellic)"
done

echo
echo "the window program, idle, in the same run:"
QUILLBEAT_BUILD_DIR=$build bench/measure_startup.sh "$runs"
