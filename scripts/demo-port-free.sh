#!/usr/bin/env bash
# Succeeds when nothing listens on 127.0.0.1:PORT; otherwise says which program holds it and how to
# choose another, and fails.
#   scripts/demo-port-free.sh PORT
set -euo pipefail
port=$1
holder=$(ss -Htlnp "sport = :$port" 2>/dev/null | grep -o 'users:(([^)]*))' | head -n 1 || true)
listening=$(ss -Htln "sport = :$port" 2>/dev/null || true)
if [[ -z "$listening" ]]; then exit 0; fi
# users:(("name",pid=123,fd=3)) gives: name (process 123)
if [[ "$holder" =~ \"([^\"]*)\",pid=([0-9]+) ]]; then
  holder="${BASH_REMATCH[1]} (process ${BASH_REMATCH[2]})"
fi
echo "The demo catalogue's port $port is taken by ${holder:-another program}, so the demo cannot serve it." >&2
echo "Stop that program, or build the demo for another port: QUILLBEAT_DEMO_PORT=PORT ./run demo" >&2
exit 1
