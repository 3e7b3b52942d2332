#!/usr/bin/env bash
# Prints the loopback port that BUILD_DIR's demo catalogue is served at, and records it in
# BUILD_DIR/demo/port: QUILLBEAT_DEMO_PORT when set, else the port recorded before, else a port from
# 20000 to 29999 (below the system's range for outgoing connections) that nothing listens on now. So
# two checkouts on one machine serve their demo catalogues on ports of their own.
#   scripts/demo-port.sh BUILD_DIR
set -euo pipefail
file="$1/demo/port"
mkdir -p "$1/demo"
port=${QUILLBEAT_DEMO_PORT:-}
if [[ -z "$port" && -f "$file" ]]; then port=$(<"$file"); fi
if [[ -z "$port" ]]; then
  port=$(node -e '
    const net = require("node:net");
    const tryPort = () => {
      const port = 20000 + Math.floor(Math.random() * 10000);
      const server = net.createServer();
      server.once("error", tryPort);
      server.listen({ port, host: "127.0.0.1", exclusive: true }, () => server.close(() => console.log(port)));
    };
    tryPort();')
fi
if [[ ! "$port" =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
  echo "demo-port: $port is not a port number" >&2
  exit 2
fi
echo "$port" >"$file"
echo "$port"
