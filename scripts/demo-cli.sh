#!/usr/bin/env bash
# After ./run demo: the demo build's quillbeat-cli (build-demo-mac, posing as an Intel Mac) against the
# demo's own catalogue, in the demo's own home, so that it sees and changes what the demo's window did
# and nothing outside it.
#   scripts/demo-cli.sh COMMAND [JSON-ARGUMENTS]      (scripts/demo-cli.sh --help lists the commands)
# It serves the demo catalogue on loopback for the one command and stops the server after. HOME and
# every XDG folder are build/demo/mac-home's (QUILLBEAT_DEMO_HOME names another, for tests); tools
# install into its Applications folder. A set_settings that would choose the "system" install location
# (/Applications) is refused, so that an install never writes outside the demo's home.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-demo-mac
catalogue=$build/demo
home=${QUILLBEAT_DEMO_HOME:-$PWD/build/demo/mac-home}
if [[ ! -x $build/bin/quillbeat-cli || ! -f $catalogue/site/latest-stable.json || ! -f $catalogue/port || ! -d $home ]]; then
  echo "demo-cli: run ./run demo first: it builds $build and makes $home" >&2
  exit 2
fi
if [[ "${1:-}" == set_settings && "${2:-}" =~ \"system\" ]]; then
  echo "demo-cli: the demo installs only into its own home; choose \"user\" as the install location" >&2
  exit 2
fi
# shellcheck source=scripts/demo-serve.sh
source scripts/demo-serve.sh
demo_server=
trap '[[ -z "$demo_server" ]] || { kill "$demo_server" 2>/dev/null; wait "$demo_server" 2>/dev/null; } || true' EXIT
serve_demo "$build"

export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
status=0
"$build/bin/quillbeat-cli" "$@" || status=$?
exit "$status"
