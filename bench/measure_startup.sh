#!/usr/bin/env bash
# Start-up time and memory of the program beside two bare WebKitGTK windows showing an empty page (one
# with WebKit's default hardware-acceleration policy, one with the policy "never"), all measured the
# same way in the same run, under a private X display:
#   - time: from starting the process to the first showing of its settled window picture (for the
#     program, the first snapshot drawn), seen from outside by quillbeat-settle-watch;
#   - memory: PSS and RSS summed over the process and all its descendants (WebKit's web and network
#     processes) once the picture has settled, and per process (UI, web, network) with thread counts;
#     also what the tree holds, each physical page counted once (quillbeat-tree-memory, as root),
#     which unlike PSS does not shrink when other programs on the machine map the same libraries;
#   - CPU: user and system time of the whole tree by then.
# Prints each run, the medians, the per-process table and the ratios of the program to each bare
# window and to the better of the two.
#
# With --demo the program is the build connected to the demo catalogue (scripts/connected-build.sh),
# served at full speed over loopback: its first get_state refreshes the list, so its floor is the bare
# window plus one refresh, and each run also times one refresh on its own (quillbeat-cli get_state
# less quillbeat-cli --version, both from a fresh home) to give the ratio to that floor.
#
#   bench/measure_startup.sh [--demo] [RUNS]   (default 5; QUILLBEAT_BUILD_DIR to use an existing build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
given=("$@")
demo=0
if [[ ${1:-} == --demo ]]; then
  demo=1
  shift
fi
runs=${1:-5}
quiet_ms=${QUIET_MS:-4000}

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "${given[@]}"
fi

if ((demo)); then
  build=${QUILLBEAT_BUILD_DIR:-$root/build-measure-demo}
  if [[ -z "${QUILLBEAT_BUILD_DIR:-}" ]]; then
    BUILD_TYPE=Release scripts/connected-build.sh "$build" -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF \
      >/dev/null
  fi
else
  build=${QUILLBEAT_BUILD_DIR:-$root/build-measure}
  if [[ -z "${QUILLBEAT_BUILD_DIR:-}" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_BUILD_TESTS=OFF \
      -DQUILLBEAT_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j2 --target quillbeat quillbeat-blank-window quillbeat-settle-watch \
      quillbeat-tree-memory >/dev/null
  fi
fi
watch=$build/bin/quillbeat-settle-watch
held=$build/bin/quillbeat-tree-memory
# name: command line
subjects=(quillbeat blank blank-never)
declare -A command=(
  [quillbeat]="$build/bin/quillbeat"
  [blank]="$build/bin/quillbeat-blank-window"
  [blank-never]="$build/bin/quillbeat-blank-window never"
)

scratch=$(mktemp -d)
# shellcheck source=scripts/demo-serve.sh
source scripts/demo-serve.sh
demo_server=
trap '[[ -z "$demo_server" ]] || kill "$demo_server" 2>/dev/null; rm -rf "$scratch"' EXIT
((demo)) && serve_demo "$build"

now_ns() { date +%s%N; }
# One refresh on its own, in ms: quillbeat-cli get_state less quillbeat-cli --version, each from a
# fresh home.
refresh_ms() {
  local home start asked started
  home=$(mktemp -d -p "$scratch")
  start=$(now_ns)
  HOME=$home XDG_DATA_HOME=$home/data "$build/bin/quillbeat-cli" --json get_state >/dev/null
  asked=$(($(now_ns) - start))
  start=$(now_ns)
  HOME=$home XDG_DATA_HOME=$home/data "$build/bin/quillbeat-cli" --version >/dev/null
  started=$(($(now_ns) - start))
  echo $(((asked - started) / 1000000))
}

# The process and all its descendants, one id a line.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid"); do tree "$child"; done
}

# Which of the program's processes $1 is: ui (the one started), web, network or other.
kind() {
  local pid=$1 top=$2
  if [[ $pid == "$top" ]]; then echo ui; return; fi
  case $(cat "/proc/$pid/comm" 2>/dev/null) in
    WebKitWebProces*) echo web ;;
    WebKitNetworkPr*) echo network ;;
    *) echo other ;;
  esac
}

tick_ms=$((1000 / $(getconf CLK_TCK)))

# Writes "KIND PSS_KIB RSS_KIB THREADS" for each process of the tree of $1 to $2, and prints
# "PSS_KIB RSS_KIB HELD_KIB CPU_MS PROCESSES" for the whole tree (HELD 0 when it cannot be counted).
memory() {
  local top=$1 out=$2 pss=0 rss=0 cpu=0 count=0 pids pid p r t c
  pids=$(tree "$top")
  for pid in $pids; do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    read -r p r < <(awk '/^Pss:/ {p = $2} /^Rss:/ {r = $2} END {print p, r}' "/proc/$pid/smaps_rollup")
    t=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
    # utime and stime, the 14th and 15th fields; the name in parentheses has no spaces here.
    c=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    echo "$(kind "$pid" "$top") $p $r $t" >>"$out"
    pss=$((pss + p)) rss=$((rss + r)) cpu=$((cpu + c * tick_ms)) count=$((count + 1))
  done
  # shellcheck disable=SC2086
  echo "$pss $rss $("$held" $pids 2>/dev/null || echo 0) $cpu $count"
}

# One start of subject $1 with a fresh HOME: "SETTLED_MS PSS_KIB RSS_KIB HELD_KIB CPU_MS PROCESSES"; the per-process
# lines are added to $scratch/$1.processes.
measure() {
  local subject=$1 home result pid ms mem
  home=$(mktemp -d -p "$scratch")
  # shellcheck disable=SC2086
  result=$(HOME=$home XDG_DATA_HOME=$home/data "$watch" 900 660 "$quiet_ms" 60000 ${command[$subject]})
  read -r pid ms _ <<<"$result"
  mem=$(memory "$pid" "$scratch/$subject.processes")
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
column() { awk -v c="$1" '{print $c}' "$2" | median; }

printf '%-4s' run
for subject in "${subjects[@]}"; do printf ' %-34s' "$subject ms/PSS/RSS/held/CPU ms"; done
((demo)) && printf ' refresh ms'
echo
: >"$scratch/refresh"
for subject in "${subjects[@]}"; do : >"$scratch/$subject" && : >"$scratch/$subject.processes"; done
for ((i = 1; i <= runs; i++)); do
  printf '%-4s' "$i"
  for subject in "${subjects[@]}"; do
    read -r run_ms run_pss run_rss run_held run_cpu run_count <<<"$(measure "$subject")"
    echo "$run_ms $run_pss $run_rss $run_held $run_cpu" >>"$scratch/$subject"
    printf ' %-34s' "$run_ms/$run_pss/$run_rss/$run_held/$run_cpu ($run_count)"
  done
  if ((demo)); then
    refresh=$(refresh_ms)
    echo "$refresh" >>"$scratch/refresh"
    printf ' %s' "$refresh"
  fi
  echo
done

declare -A ms pss rss held cpu
for subject in "${subjects[@]}"; do
  ms[$subject]=$(column 1 "$scratch/$subject")
  pss[$subject]=$(column 2 "$scratch/$subject")
  rss[$subject]=$(column 3 "$scratch/$subject")
  held[$subject]=$(column 4 "$scratch/$subject")
  cpu[$subject]=$(column 5 "$scratch/$subject")
  echo "median $subject: ${ms[$subject]} ms to the settled picture, PSS ${pss[$subject]} KiB," \
    "RSS ${rss[$subject]} KiB, held ${held[$subject]} KiB, CPU ${cpu[$subject]} ms"
done

echo
echo "per process, medians (PSS MiB / RSS MiB / threads):"
printf '%-16s' process
for subject in "${subjects[@]}"; do printf ' %-22s' "$subject"; done
echo
for process in ui web network other; do
  grep -q "^$process " "$scratch"/*.processes || continue
  printf '%-16s' "$process"
  for subject in "${subjects[@]}"; do
    file=$scratch/$subject.processes
    if grep -q "^$process " "$file"; then
      grep "^$process " "$file" >"$scratch/rows"
      printf ' %-22s' "$(awk -v p="$(column 2 "$scratch/rows")" -v r="$(column 3 "$scratch/rows")" \
        -v t="$(column 4 "$scratch/rows")" 'BEGIN {printf "%.1f / %.0f / %d", p / 1024, r / 1024, t}')"
    else
      printf ' %-22s' -
    fi
  done
  echo
done

echo
ratio() {  # ratio LABEL BASE_MS BASE_PSS BASE_RSS BASE_HELD BASE_CPU
  awk -v l="$1" -v a="${ms[quillbeat]}" -v b="$2" -v c="${pss[quillbeat]}" -v d="$3" -v e="${rss[quillbeat]}" \
    -v f="$4" -v g="${held[quillbeat]}" -v h="$5" -v i="${cpu[quillbeat]}" -v j="$6" 'BEGIN {
      printf "ratio to %s: time %.2f, PSS %.2f, RSS %.2f, held %s, CPU %.2f\n", l, a / b, c / d, e / f,
        (g > 0 && h > 0) ? sprintf("%.2f", g / h) : "n/a", i / j }'
}
ratio "blank (default policy)" "${ms[blank]}" "${pss[blank]}" "${rss[blank]}" "${held[blank]}" "${cpu[blank]}"
ratio "blank (never)" "${ms[blank-never]}" "${pss[blank-never]}" "${rss[blank-never]}" "${held[blank-never]}" \
  "${cpu[blank-never]}"
better() { awk -v a="$1" -v b="$2" 'BEGIN {print (a < b) ? a : b}'; }
ratio "the better bare window" "$(better "${ms[blank]}" "${ms[blank-never]}")" \
  "$(better "${pss[blank]}" "${pss[blank-never]}")" "$(better "${rss[blank]}" "${rss[blank-never]}")" \
  "$(better "${held[blank]}" "${held[blank-never]}")" "$(better "${cpu[blank]}" "${cpu[blank-never]}")"
if ((demo)); then
  refresh=$(median <"$scratch/refresh")
  echo "median refresh on its own: $refresh ms"
  awk -v a="${ms[quillbeat]}" -v b="$(better "${ms[blank]}" "${ms[blank-never]}")" -v r="$refresh" 'BEGIN {
    printf "ratio to the floor (the better bare window plus one refresh, %.0f ms): time %.2f\n", b + r, a / (b + r) }'
fi
