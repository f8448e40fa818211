#!/usr/bin/env bash
# Times whole runs of the release program on generated inputs side by side, in
# one run, with two yardsticks: the floor (bench/baseline.c: read input.txt
# whole twice, write 15 lines) and a straightforward solver
# (bench/plain_solver.cpp). Prints per input the median wall times, the
# ratios to both, the peak memory and whether each goal holds; then, with
# valgrind, the instructions the reader spends per rule line.
# Usage: bench/run.sh [ROUNDS]   (runs of each command per input, default 31)
# QUORLITH_BENCH_CPU=N pins every run to CPU N. QUORLITH_BENCH_BEFORE=PATH
# times another build of the program (an earlier commit, say) in the same
# rounds and adds its median and the ratio to it. It also builds
# build-bench/bench/engine_bench, the in-memory timings of the reader and the
# counting engines, for running by hand; QUORLITH_BENCH_BUILD=DIR builds all
# of it, the program too, in DIR instead.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-31}
bench_build=${QUORLITH_BENCH_BUILD:-$root/build-bench}

# Installs the Debian packages that a fresh machine may lack.
install_missing() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v make >/dev/null || missing+=(make)
  command -v g++ >/dev/null || missing+=(g++)
  command -v cc >/dev/null || missing+=(gcc)
  dpkg -s libc6-dev >/dev/null 2>&1 || missing+=(libc6-dev)
  dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing+=(libbenchmark-dev)
  ((${#missing[@]} == 0)) && return
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  echo "Installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

install_missing

echo "Building the release program, the yardsticks and the engine benchmarks..." >&2
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DQUORLITH_BUILD_TESTS=OFF \
  -DQUORLITH_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$bench_build" --target quorlith make_inputs plain_solver engine_bench -j4 >/dev/null
program="$bench_build/solver/quorlith"
plain="$bench_build/bench/plain_solver"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" "$root/bench/baseline.c"
cc -O2 -o "$work/measure" "$root/bench/measure.c"
"$bench_build/bench/make_inputs" "$work/inputs"

pin=()
[[ -n ${QUORLITH_BENCH_CPU:-} ]] && pin=(taskset -c "$QUORLITH_BENCH_CPU")
before=${QUORLITH_BENCH_BEFORE:-}

# One row per case: input, the program's words, the goal for the ratio to the
# floor ("-" for none), whether it must beat the straightforward solver, and
# the goal for the program's peak memory in MiB.
cases=(
  "realistic|-|1.0|-|5"
  "largest|part=2|5|-|100"
  "largest|-|-|-|100"
  "million-lines|-|3|yes|100"
  "multi-byte|-|-|-|100"
  "mixed|-|-|-|100"
)

echo "Timing $rounds interleaved runs of the program and the yardsticks per input..." >&2
printf '%-14s %-7s %10s %10s %7s %5s %10s %8s %10s %8s  %s\n' input words quorlith floor \
  ratio goal plain "vs plain" "peak RSS" "RSS goal" verdict
missed=0
for row in "${cases[@]}"; do
  IFS='|' read -r input words ratio_goal beat_plain rss_goal <<<"$row"
  program_words=()
  [[ $words == - ]] || program_words=("$words")
  before_command=()
  [[ -z $before ]] || before_command=(-- "$before" "${program_words[@]}")
  # measured: per command its median µs and peak KiB: the program, the floor, the plain
  # solver and the earlier build
  read -r -d '' -a measured < <(cd "$work/inputs/$input" &&
    "${pin[@]}" "$work/measure" "$rounds" -- "$program" "${program_words[@]}" -- "$work/floor" \
      -- "$plain" "${program_words[@]}" "${before_command[@]}" && printf '\0')
  awk -v input="$input" -v words="$words" -v ratio_goal="$ratio_goal" -v beat="$beat_plain" \
    -v rss_goal="$rss_goal" -v pt="${measured[0]}" -v pk="${measured[1]}" \
    -v ft="${measured[2]}" -v st="${measured[4]}" -v bt="${measured[6]:-}" '
    function ms(us) { return sprintf("%.3f ms", us / 1000) }
    BEGIN {
      ratio = pt / ft
      vsPlain = pt / st
      verdict = "ok"
      if (ratio_goal != "-" && ratio > ratio_goal) verdict = "MISSED time"
      if (beat == "yes" && vsPlain >= 1) verdict = (verdict == "ok" ? "MISSED" : verdict " and") " plain"
      if (pk / 1024 > rss_goal) verdict = (verdict == "ok" ? "MISSED" : verdict " and") " memory"
      printf "%-14s %-7s %10s %10s %6.2fx %5s %10s %7.2fx %6.1f MiB %4s MiB  %s\n", input, words,
        ms(pt), ms(ft), ratio, (ratio_goal == "-" ? "-" : ratio_goal "x"), ms(st), vsPlain,
        pk / 1024, rss_goal, verdict
      if (bt != "") printf "%-14s %-7s before %10s, %.2fx of it\n", input, words, ms(bt), pt / bt
      exit verdict != "ok"
    }' || missed=$((missed + 1))
done
echo "Medians of $rounds runs each; $missed of ${#cases[@]} rows missed a goal." >&2

# Instructions per rule line: part 1 on the 1M-line input less part 1 on its
# first two lines alone, over the million rule lines.
if command -v valgrind >/dev/null; then
  mkdir -p "$work/inputs/no-rules"
  head -n 2 "$work/inputs/million-lines/input.txt" >"$work/inputs/no-rules/input.txt"
  instructions() {
    (cd "$work/inputs/$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$program" part=1 2>&1 >/dev/null | awk '/Collected/ { print $4 }')
  }
  awk -v all="$(instructions million-lines)" -v none="$(instructions no-rules)" 'BEGIN {
    printf "Instructions per rule line (callgrind, 1,000,000 lines): %.1f (goal under 40)\n",
      (all - none) / 1e6 }'
fi
