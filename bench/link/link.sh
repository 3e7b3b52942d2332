# shellcheck shell=bash
# What the link benchmarks share, sourced by them: a scratch folder removed on exit with every server
# started in it, a certificate authority and a server certificate for 127.0.0.1, a trust file for curl,
# starting a server, and the clock and median the timings use.
#   source bench/link/link.sh    sets $scratch; writes there ca.pem, server.pem, server.key and
#                                curl-trust.pem (the system's authorities and this one, so curl trusts
#                                what the program trusts: the program adds --ca to the system store,
#                                while curl's --cacert would replace it)

scratch=$(mktemp -d)
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Link bench authority" \
  -keyout "$scratch/ca.key" -out "$scratch/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$scratch/server.key" -out "$scratch/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$scratch/server.ext"
openssl x509 -req -in "$scratch/server.csr" -CA "$scratch/ca.pem" -CAkey "$scratch/ca.key" -CAcreateserial \
  -days 2 -extfile "$scratch/server.ext" -out "$scratch/server.pem" 2>/dev/null
system_bundle=$(curl-config --ca 2>/dev/null || true)
[[ -r "$system_bundle" ]] || system_bundle=/etc/ssl/certs/ca-certificates.crt
cat "$system_bundle" "$scratch/ca.pem" >"$scratch/curl-trust.pem"

# start NAME COMMAND...: starts a server whose first output line is {"port": N}, its output in
# $scratch/NAME.out; sets $port to N.
# shellcheck disable=SC2034  # $port is read by the scripts that source this file
start() {
  local name=$1 tries
  shift
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" &
  servers+=($!)
  for ((tries = 0; tries < 200; tries++)); do
    if [[ $(head -n1 "$scratch/$name.out") == *'}' ]]; then
      port=$(head -n1 "$scratch/$name.out" | tr -dc 0-9)
      return
    fi
    sleep 0.05
  done
  echo "$name did not start: $(cat "$scratch/$name.err")" >&2
  exit 1
}

now_ms() { echo "${EPOCHREALTIME/./}" | awk '{printf "%.1f", $1 / 1000}'; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
