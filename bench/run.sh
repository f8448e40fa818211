#!/usr/bin/env bash
# Times whole runs of the release program on generated inputs next to a
# minimal C baseline that reads input.txt twice, measured in the same run, and
# prints per input the median wall times, their ratio and the peak memory.
# Usage: bench/run.sh [ROUNDS]   (runs of each command per input, default 30)
# It also builds build-bench/bench/engine_bench, the in-memory timings of the
# reader and the counting engines, for running by hand.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-30}
bench_build="$root/build-bench"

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

echo "Building the release program, the input generator and the engine benchmarks..." >&2
(cd "$root" && cmake --workflow --preset release >/dev/null)
program="$root/build/release/solver/quorlith"
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DQUORLITH_BUILD_TESTS=OFF \
  -DQUORLITH_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$bench_build" --target make_inputs engine_bench -j4 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/baseline" "$root/bench/baseline.c"
cc -O2 -o "$work/measure" "$root/bench/measure.c"
"$bench_build/bench/make_inputs" "$work/inputs"

# One row per case: input, the program's words, the goal for the ratio of
# medians ("-" for none) and for the program's peak memory in MiB.
cases=(
  "realistic|-|1.3|5"
  "largest|part=2|10|100"
  "largest|-|-|100"
  "million-lines|-|4|100"
  "multi-byte|-|-|100"
  "mixed|-|-|100"
)

echo "Timing $rounds interleaved runs of the program and the baseline per input..." >&2
printf '%-14s %-7s %12s %12s %7s %6s %12s %12s %9s  %s\n' input words quorlith baseline ratio goal \
  "peak RSS" "baseline RSS" "RSS goal" verdict
missed=0
for row in "${cases[@]}"; do
  IFS='|' read -r input words ratio_goal rss_goal <<<"$row"
  program_words=()
  [[ $words == - ]] || program_words=("$words")
  read -r -d '' -a measured < <(cd "$work/inputs/$input" &&
    "$work/measure" "$rounds" -- "$program" "${program_words[@]}" -- "$work/baseline" && printf '\0')
  # measured: program median µs, program peak KiB, baseline median µs, baseline peak KiB
  awk -v input="$input" -v words="$words" -v ratio_goal="$ratio_goal" -v rss_goal="$rss_goal" \
    -v pt="${measured[0]}" -v pk="${measured[1]}" -v bt="${measured[2]}" -v bk="${measured[3]}" '
    function ms(us) { return sprintf("%.3f ms", us / 1000) }
    function mib(kib) { return sprintf("%.1f MiB", kib / 1024) }
    BEGIN {
      ratio = pt / bt
      verdict = "ok"
      if (ratio_goal != "-" && ratio > ratio_goal) verdict = "MISSED time"
      if (pk / 1024 > rss_goal) verdict = (verdict == "ok" ? "MISSED" : verdict " and") " memory"
      printf "%-14s %-7s %12s %12s %6.2fx %6s %12s %12s %9s  %s\n", input, words, ms(pt), ms(bt),
        ratio, (ratio_goal == "-" ? "-" : ratio_goal "x"), mib(pk), mib(bk), rss_goal " MiB", verdict
      exit verdict != "ok"
    }' || missed=$((missed + 1))
done
echo "Medians of $rounds runs each; $missed of ${#cases[@]} rows missed a goal." >&2
