# shellcheck shell=bash
# Sourced by the scripts that run a build's demo catalogue:
#   serve_demo BUILD [RATE]
# starts BUILD's demo server on the port the build was made for (BUILD/demo/port), packages trickling
# out at RATE bytes a second if given, sets demo_server to its process id and returns once it serves
# the build's list. A port another program holds is named, and a server that does not answer ends the
# calling script.
serve_demo() {
  local build=$1 catalogue=$1/demo port tries
  shift
  port=$(<"$catalogue/port")
  scripts/demo-port-free.sh "$port"
  "$build/bin/quillbeat-demo-server" "$catalogue/site" "$catalogue/tls/server.pem" "$catalogue/tls/server.key" \
    "$port" "$@" >/dev/null &
  demo_server=$!
  for ((tries = 0; tries < 100; tries++)); do
    if ! kill -0 "$demo_server" 2>/dev/null; then
      demo_server=
      echo "The demo server ended before it served the catalogue at port $port." >&2
      exit 1
    fi
    curl -fsS --cacert "$catalogue/tls/ca.pem" -o /dev/null "https://127.0.0.1:$port/latest-stable.json" 2>/dev/null &&
      return
    sleep 0.1
  done
  echo "The demo server did not answer at port $port within 10 seconds." >&2
  exit 1
}
