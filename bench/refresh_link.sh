#!/usr/bin/env bash
# A catalogue refresh over a slow link, beside curl making the same fetches in the same run.
#
# The link: a relay on loopback (bench/link/latency_proxy.mjs) delays every byte 40 ms each way (a round
# trip of 80 ms) and makes each new connection wait one more round trip, as a TCP handshake does, in
# front of an HTTP/2 server (bench/link/static_server.mjs) holding a signed catalogue of TOOLS tools and
# allowing STREAMS streams open at once on a connection (0: no limit of its own).
# Measured as whole processes, from start to end, RUNS rounds of the three in turn:
#   program  quillbeat-sign preview: the program's own refresh (the list, then every manifest at once)
#   floor    curl --http2 fetching the list and one manifest one after the other on one connection
#   peer     curl fetching the list, then curl --parallel fetching every manifest
# Prints each median, the program's ratios to the floor and to the peer, and the connections each
# opened per run (aim for the program: 1, whatever the number of tools and the server's limit). Aims
# for the program over the floor: 1.15 or below for 40 tools; for 200, 1.2 on a server without a limit
# and 1.35 on one of 100 streams, whose further manifests wait one more round trip for a free stream.
# Then the same three on plain loopback against an HTTP/1.1 server whose every answer takes 150 ms
# (aim: the program at or below the peer). curl reads its authorities file once per connection, so its
# many connections to that server cost it more than the program's one reading.
# TOOLS and STREAMS may be lists separated by commas: every pair is measured, then one table sums up.
#
#   bench/refresh_link.sh [RUNS [TOOLS [STREAMS]]]    defaults 5, 40 and 0; QUILLBEAT_BUILD_DIR to use
#                                                     an existing build
#   bench/refresh_link.sh 5 40,100,200,300 0,100
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
IFS=, read -r -a tool_counts <<<"${2:-40}"
IFS=, read -r -a stream_limits <<<"${3:-0}"
one_way_ms=40
slow_answer_ms=150
for number in "$runs" "${tool_counts[@]}" "${stream_limits[@]}"; do
  [[ $number =~ ^[0-9]+$ ]] || {
    echo "usage: bench/refresh_link.sh [RUNS [TOOLS[,TOOLS...] [STREAMS[,STREAMS...]]]]" >&2
    exit 2
  }
done
most_tools=$(printf '%s\n' "${tool_counts[@]}" | sort -n | tail -n1)

build=${QUILLBEAT_BUILD_DIR:-$root/build-bench}
if [[ -z "${QUILLBEAT_BUILD_DIR:-}" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_BUILD_APP=OFF \
    -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j2 --target quillbeat-sign >/dev/null
fi
sign=$build/bin/quillbeat-sign

# shellcheck source=bench/link/link.sh
source "$root/bench/link/link.sh"

tool_id() { printf 't%03d' "$1"; }

# The keys and signed manifests of the most tools asked for; a manifest names no address of the site,
# so every site serves the same ones.
mkdir -p "$scratch/keys" "$scratch/manifests"
"$sign" keygen "$scratch/keys/list.pem" >/dev/null
list_key=$("$sign" public-key "$scratch/keys/list.pem")
for ((i = 1; i <= most_tools; i++)); do
  id=$(tool_id "$i")
  "$sign" keygen "$scratch/keys/$id.pem" >/dev/null
  "$sign" public-key "$scratch/keys/$id.pem" >"$scratch/keys/$id.pub"
  filename=$id-1.4.0-Windows-x64.msi
  printf '{"format_version":1,"version":"1.4.0","artifacts":[{"platform":"windows","architecture":"x64",%s}]}\n' \
    "\"filename\":\"$filename\",\"sha256\":\"$(printf '%s' "$filename" | sha256sum | cut -c1-64)\",\"size\":25000000,\"url\":\"https://downloads.example.org/$id/$filename\"" \
    >"$scratch/manifest.json"
  "$sign" sign "$scratch/keys/$id.pem" "$scratch/manifest.json" >"$scratch/manifests/$id"
done

# make_site DIR BASE: every manifest at BASE/tNNN, and for each number of tools N the signed list of the
# first N at BASE/N/latest-stable.json. The entries are kept short (no summary, no details address), so
# a list of 300 tools stays within the 64 KiB the program reads.
make_site() {
  local site=$1 base=$2 count apps i id
  mkdir -p "$site"
  cp "$scratch/manifests/"* "$site/"
  for count in "${tool_counts[@]}"; do
    apps=""
    for ((i = 1; i <= count; i++)); do
      id=$(tool_id "$i")
      apps+="${apps:+,}{\"id\":\"$id\",\"name\":\"Tool $i\",\"summary\":\"\",\"package_prefix\":\"$id\","
      apps+="\"bundle_name\":\"$id.app\",\"manifest_url\":\"$base/$id\","
      apps+="\"public_key\":\"$(cat "$scratch/keys/$id.pub")\",\"enabled\":true}"
    done
    mkdir -p "$site/$count"
    printf '{"format_version":1,"channel":"stable","apps":[%s]}\n' "$apps" >"$scratch/list.json"
    "$sign" sign "$scratch/keys/list.pem" "$scratch/list.json" >"$site/$count/latest-stable.json"
  done
}

# start NAME COMMAND...: starts a server whose first output line is {"port": N}; sets $port to N.

connections() { grep -c '^connection$' "$counted" || true; }

# measure LABEL COMMAND...: runs the command once, checks it, appends "MS CONNECTIONS" to $scratch/LABEL.
measure() {
  local label=$1 before start end
  shift
  before=$(connections)
  start=$(now_ms)
  "$@" >"$scratch/answer" 2>"$scratch/answer.err" || {
    echo "$label failed: $(cat "$scratch/answer.err")" >&2
    exit 1
  }
  end=$(now_ms)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}') $(($(connections) - before))" \
    >>"$scratch/$label"
}

# The program's refresh must check every tool, or its time means nothing.
program() {
  "$sign" preview --base "$base/$tools" --key "$list_key" --channel stable --os windows --arch x64 \
    --ca "$scratch/ca.pem" >"$scratch/preview"
  [[ $(grep -c '"package"' "$scratch/preview") == "$tools" ]] || {
    echo "the refresh did not check every tool: $(head -c 300 "$scratch/preview")" >&2
    return 1
  }
}
floor() {
  curl --http2 -sSf --cacert "$scratch/curl-trust.pem" -o /dev/null "$base/$tools/latest-stable.json" \
    -o /dev/null "$base/$(tool_id 1)"
}
# curl runs at most 300 transfers at once.
peer() {
  local manifests=() i
  for ((i = 1; i <= tools; i++)); do manifests+=(-o /dev/null "$base/$(tool_id "$i")"); done
  curl --http2 -sSf --cacert "$scratch/curl-trust.pem" -o /dev/null "$base/$tools/latest-stable.json" &&
    curl --http2 -sSf --cacert "$scratch/curl-trust.pem" --parallel --parallel-max "$((tools < 300 ? tools : 300))" \
      "${manifests[@]}"
}

# run_table TITLE SUMMARY_LABEL: RUNS rounds of the three, then the medians and ratios; one line of the
# closing table goes to $scratch/summary.
run_table() {
  local title=$1 summary_label=$2 label round
  rm -f "$scratch/program" "$scratch/floor" "$scratch/peer"
  for ((round = 1; round <= runs; round++)); do
    measure program program
    measure floor floor
    measure peer peer
  done
  echo "$title"
  printf '  %-38s %-12s %s\n' "" "median ms" "connections per run"
  for label in program floor peer; do
    printf '  %-38s %-12s %s\n' "$(describe "$label")" "$(cut -d' ' -f1 "$scratch/$label" | median)" \
      "$(cut -d' ' -f2 "$scratch/$label" | median)"
  done
  local p f q pc qc r1 r2
  p=$(cut -d' ' -f1 "$scratch/program" | median)
  f=$(cut -d' ' -f1 "$scratch/floor" | median)
  q=$(cut -d' ' -f1 "$scratch/peer" | median)
  pc=$(cut -d' ' -f2 "$scratch/program" | median)
  qc=$(cut -d' ' -f2 "$scratch/peer" | median)
  awk -v p="$p" -v f="$f" -v q="$q" 'BEGIN {printf "  program / floor %.2f, program / peer %.2f\n", p / f, p / q}'
  # The same ratios round by round, whose median drifts less when the machine's load changes.
  r1=$(paste -d' ' "$scratch/program" "$scratch/floor" "$scratch/peer" | awk '{print $1 / $3}' | median)
  r2=$(paste -d' ' "$scratch/program" "$scratch/floor" "$scratch/peer" | awk '{print $1 / $5}' | median)
  printf '  median of the ratios in each round: program / floor %.2f, program / peer %.2f\n' "$r1" "$r2"
  echo "  runs (ms): program $(cut -d' ' -f1 "$scratch/program" | tr '\n' ' ')"
  echo "             floor   $(cut -d' ' -f1 "$scratch/floor" | tr '\n' ' ')"
  echo "             peer    $(cut -d' ' -f1 "$scratch/peer" | tr '\n' ' ')"
  echo
  awk -v l="$summary_label" -v p="$p" -v pc="$pc" -v f="$f" -v r1="$r1" -v q="$q" -v qc="$qc" 'BEGIN {
    printf "| %s | %s | %.0f | %.0f | %.2f (%.2f) | %.0f | %s | %.2f |\n", l, pc, p, f, p / f, r1, q, qc, p / q
  }' >>"$scratch/summary"
}
describe() {
  case $1 in
    program) echo "the program (quillbeat-sign preview)" ;;
    floor) echo "the floor (curl --http2 list + one)" ;;
    peer) echo "the peer (curl + curl --parallel)" ;;
  esac
}

# Other work on the machine shows in every figure; the ratios, measured in turn, suffer less from it.
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo

# --- over the slow link, HTTP/2 ----------------------------------------------------------------------
# The list names the manifests by the relay's address, known once the relay runs, and the server reads
# each file on its first request: so server, then relay, then the site.
for streams in "${stream_limits[@]}"; do
  site=$scratch/link-site-$streams
  mkdir -p "$site"
  start "link-server-$streams" node "$root/bench/link/static_server.mjs" "$site" "$scratch/server.pem" \
    "$scratch/server.key" --max-streams "$streams"
  counted=$scratch/link-server-$streams.out
  start "relay-$streams" node "$root/bench/link/latency_proxy.mjs" "$port" "$one_way_ms"
  base=https://127.0.0.1:$port
  make_site "$site" "$base"
  limit_words=$([[ $streams == 0 ]] && echo "no stream limit" || echo "$streams streams at once")
  for tools in "${tool_counts[@]}"; do
    run_table "Over a link of $((2 * one_way_ms)) ms round trip to an HTTP/2 server ($limit_words), $tools tools,\
 median of $runs:" "HTTP/2, $limit_words | $tools"
  done
done

# --- on loopback, HTTP/1.1 with slow answers ---------------------------------------------------------
site=$scratch/slow-site
mkdir -p "$site"
start slow-server node "$root/bench/link/static_server.mjs" "$site" "$scratch/server.pem" "$scratch/server.key" \
  --http1-only --delay-ms "$slow_answer_ms"
counted=$scratch/slow-server.out
base=https://127.0.0.1:$port
make_site "$site" "$base"
for tools in "${tool_counts[@]}"; do
  run_table "On loopback, an HTTP/1.1 server answering each request in $slow_answer_ms ms, $tools tools,\
 median of $runs:" "HTTP/1.1 on loopback, $slow_answer_ms ms answers | $tools"
done

echo "Medians of $runs rounds (ratio of the medians, and in brackets the median of each round's ratio):"
echo "| server | tools | program connections | program ms | floor ms | program / floor | peer ms |" \
  "peer connections | program / peer |"
echo "|---|---|---|---|---|---|---|---|---|"
cat "$scratch/summary"
