#!/usr/bin/env bash
# ./run demo: builds the program connected to a demo catalogue served over HTTPS on loopback and opens
# its window. Without a display it runs the window under Xvfb, waits until the list is drawn, saves a
# screenshot to build/demo/window.png, prints the snapshot from quillbeat-cli, and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${QUILLBEAT_DEMO_PORT:-47231}
demo=build/demo
headless=0
[[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && headless=1

# WebDriver may drive the window only in the headless run, which needs it to know when the list is drawn.
automation=OFF
((headless)) && automation=ON
scripts/connected-build.sh build -DQUILLBEAT_AUTOMATION="$automation"

build/bin/quillbeat-demo-server "$demo/site" "$demo/tls/server.pem" "$demo/tls/server.key" "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -fsS --cacert "$demo/tls/ca.pem" -o /dev/null "https://127.0.0.1:$port/latest-stable.json" && break
  sleep 0.1
done

data_home="$PWD/$demo/data"
mkdir -p "$data_home"
if ((headless)); then
  (cd tests && npm ci --no-audit --no-fund --loglevel=error)
  xvfb-run -a -s "-screen 0 1280x1024x24" node scripts/demo-headless.mjs "$PWD/$demo/window.png" "$data_home"
  XDG_DATA_HOME="$data_home" build/bin/quillbeat-cli get_state | node -e \
    'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.stringify(JSON.parse(s),null,2)))'
else
  XDG_DATA_HOME="$data_home" build/bin/quillbeat
fi
