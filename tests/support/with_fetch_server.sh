#!/usr/bin/env bash
# Runs a fetcher contract test program beside its servers (the native program fetch_servers, from
# tests/fixtures/fetch_servers.cpp), also when the test program runs under Wine:
#   tests/support/with_fetch_server.sh SERVERS PROGRAM [ARGUMENTS...]
# The program finds the servers through QUILLBEAT_FETCH_SERVER, the path of their "server" file, with
# QUILLBEAT_FETCH_SERVER_DRIVE before it (Wine's "Z:" for a Windows program). A program only asked to
# list its tests gets no servers. The exit status is the program's.
set -uo pipefail
servers=$1
shift
if [[ " $* " == *" --gtest_list_tests "* ]]; then
  exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillbeat-fetch.XXXXXX")
"$servers" "$dir" </dev/null >"$dir/log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 300); do
  [[ -f "$dir/server" ]] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with_fetch_server: the servers did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ ! -f "$dir/server" ]]; then
  echo "with_fetch_server: the servers did not start within 30 seconds" >&2
  exit 1
fi
QUILLBEAT_FETCH_SERVER="${QUILLBEAT_FETCH_SERVER_DRIVE:-}$dir/server" "$@"
