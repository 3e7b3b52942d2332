#!/usr/bin/env bash
# Builds the program connected to the demo catalogue: first the signing tool and the demo server, then
# the demo catalogue (keys kept in BUILD_DIR/demo between runs), then everything else with the
# catalogue's address, list key and certificate authority as build settings.
#   scripts/connected-build.sh BUILD_DIR [cmake options...]
# The demo catalogue is served at https://127.0.0.1:PORT, the port recorded in BUILD_DIR/demo/port
# (scripts/demo-port.sh: QUILLBEAT_DEMO_PORT, or a free one chosen at the first build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
port=$(scripts/demo-port.sh "$build")
base="https://127.0.0.1:$port"
demo="$build/demo"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillbeat-sign quillbeat-demo-server
scripts/make-demo-catalogue.sh "$demo" "$base" "$build/bin/quillbeat-sign"
cmake -S . -B "$build" -DQUILLBEAT_CATALOGUE_BASE="$base" -DQUILLBEAT_CATALOGUE_KEY="$(cat "$demo/list.pub")" \
  -DQUILLBEAT_CATALOGUE_CA="$PWD/$demo/tls/ca.pem" >/dev/null
cmake --build "$build" -j "$(nproc)"
