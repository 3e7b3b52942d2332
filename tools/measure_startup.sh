#!/usr/bin/env bash
# Start-up time and memory of the program beside a bare WebKitGTK window showing an empty page, both
# measured the same way in the same run, under a private X display:
#   - time: from starting the process to the first showing of its settled window picture (for the
#     program, the first snapshot drawn), seen from outside by quillbeat-settle-watch;
#   - memory: PSS and RSS summed over the process and all its descendants (WebKit's web and network
#     processes) once the picture has settled.
# Prints each run, the medians and the two ratios (program / bare window).
#
#   tools/measure_startup.sh [RUNS]      (default 5; QUILLBEAT_BUILD_DIR to use an existing build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
quiet_ms=${QUIET_MS:-4000}

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

build=${QUILLBEAT_BUILD_DIR:-$root/build-measure}
if [[ -z "${QUILLBEAT_BUILD_DIR:-}" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_BUILD_TESTS=OFF \
    -DQUILLBEAT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j2 --target quillbeat quillbeat-blank-window quillbeat-settle-watch >/dev/null
fi
program=$build/bin/quillbeat
blank=$build/bin/quillbeat-blank-window
watch=$build/bin/quillbeat-settle-watch

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The process and all its descendants, one id a line.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do tree "$child"; done
}

# "PSS_KIB RSS_KIB PROCESSES" summed over the tree of $1.
memory() {
  local pss=0 rss=0 count=0 pid
  for pid in $(tree "$1"); do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    pss=$((pss + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")))
    rss=$((rss + $(awk '/^Rss:/ {print $2}' "/proc/$pid/smaps_rollup")))
    count=$((count + 1))
  done
  echo "$pss $rss $count"
}

# One start of $@ with a fresh HOME: "SETTLED_MS PSS_KIB RSS_KIB PROCESSES".
measure() {
  local home
  home=$(mktemp -d -p "$scratch")
  local result pid ms
  result=$(HOME=$home XDG_DATA_HOME=$home/data "$watch" 900 660 "$quiet_ms" 60000 "$@")
  read -r pid ms _ <<<"$result"
  local mem
  mem=$(memory "$pid")
  kill "$pid"
  # Gone, or left as a zombie for an init that does not reap.
  for ((tries = 0; tries < 100; tries++)); do
    [[ -r /proc/$pid/stat && $(awk '{print $3}' "/proc/$pid/stat") != Z ]] || break
    sleep 0.1
  done
  # The web and network processes leave with the program; wait until the screen is clear of them.
  sleep 1
  echo "$ms $mem"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '%-4s %-22s %-22s\n' run "quillbeat ms/PSS/RSS" "blank ms/PSS/RSS"
: >"$scratch/program" && : >"$scratch/blank"
for ((i = 1; i <= runs; i++)); do
  read -r p_ms p_pss p_rss p_count <<<"$(measure "$program")"
  read -r b_ms b_pss b_rss b_count <<<"$(measure "$blank")"
  echo "$p_ms $p_pss $p_rss" >>"$scratch/program"
  echo "$b_ms $b_pss $b_rss" >>"$scratch/blank"
  printf '%-4s %-22s %-22s (processes %s, %s)\n' "$i" "$p_ms/$p_pss/$p_rss" "$b_ms/$b_pss/$b_rss" "$p_count" "$b_count"
done

column() { awk -v c="$1" '{print $c}' "$2" | median; }
p_ms=$(column 1 "$scratch/program") p_pss=$(column 2 "$scratch/program") p_rss=$(column 3 "$scratch/program")
b_ms=$(column 1 "$scratch/blank") b_pss=$(column 2 "$scratch/blank") b_rss=$(column 3 "$scratch/blank")
echo "median quillbeat: ${p_ms} ms to the first snapshot drawn, PSS ${p_pss} KiB, RSS ${p_rss} KiB"
echo "median blank window: ${b_ms} ms to the empty page drawn, PSS ${b_pss} KiB, RSS ${b_rss} KiB"
awk -v a="$p_ms" -v b="$b_ms" -v c="$p_pss" -v d="$b_pss" -v e="$p_rss" -v f="$b_rss" \
  'BEGIN {printf "ratio time %.2f, ratio memory PSS %.2f (RSS %.2f)\n", a / b, c / d, e / f}'
