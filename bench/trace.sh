#!/usr/bin/env bash
# Times the traced runs that the text stepper serves, as the program counts
# them (insertPairs: the text stepped while the trace shows it, then the
# graph) and by the compressed polymer alone: the largest input at log=3
# part=1 (10 steps) and the bundled example at log=3 part=2 (40 steps), every
# step's line written to /dev/null. Prints per trace the in-memory medians of
# engine_bench (Google Benchmark, repetitions interleaved at random) and their
# ratio; then, from whole runs of bench/trace_peak taken in turn by
# bench/measure.c, the median wall time and the peak memory of each path, of
# a run that only reads the input, and of the program itself.
# Usage: bench/trace.sh [REPETITIONS] [ROUNDS]   (defaults: 11 and 11)
# QUORLITH_BENCH_CPU=N pins every run to CPU N. QUORLITH_BENCH_BUILD=DIR
# builds in DIR (default build-bench) instead.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repetitions=${1:-11}
rounds=${2:-11}
bench_build=${QUORLITH_BENCH_BUILD:-$root/build-bench}

echo "Building the release program and the trace benchmarks..." >&2
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DQUORLITH_BUILD_TESTS=OFF \
  -DQUORLITH_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$bench_build" --target quorlith make_inputs engine_bench trace_peak -j4 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/measure" "$root/bench/measure.c"
"$bench_build/bench/make_inputs" "$work/inputs"
mkdir -p "$work/inputs/example"
cp "$root/examples/input.txt" "$work/inputs/example/input.txt"

pin=()
[[ -n ${QUORLITH_BENCH_CPU:-} ]] && pin=(taskset -c "$QUORLITH_BENCH_CPU")

echo "In memory: medians of $repetitions interleaved repetitions..." >&2
"${pin[@]}" "$bench_build/bench/engine_bench" --benchmark_filter='^BM_Traced/' \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '
    $1 ~ /_median"$/ {
      name = $1; gsub(/"|BM_Traced\/|_median/, "", name)
      split(name, part, "_"); path = part[1]; trace = part[2] "_" part[3]
      time[path, trace] = $3; unit = $5
      if (!(trace in seen)) { seen[trace] = 1; order[++n] = trace }
    }
    END {
      printf "%-12s %14s %14s %8s\n", "trace", "chooser", "graph alone", "ratio"
      for (i = 1; i <= n; ++i) {
        t = order[i]
        printf "%-12s %11.1f %s %11.1f %s %7.2fx\n", t, time["chooser", t], unit,
          time["graph", t], unit, time["graph", t] / time["chooser", t]
      }
    }'

echo "Whole runs: medians of $rounds runs in turn, peak resident set of each..." >&2
printf '%-12s %-28s %12s %12s\n' trace run "median" "peak RSS"
for row in "largest|10|part=1" "example|40|part=2"; do
  IFS='|' read -r input steps part <<<"$row"
  read -r -d '' -a measured < <(cd "$work/inputs/$input" &&
    "${pin[@]}" "$work/measure" "$rounds" -- "$bench_build/bench/trace_peak" read "$steps" \
      -- "$bench_build/bench/trace_peak" chooser "$steps" \
      -- "$bench_build/bench/trace_peak" graph "$steps" \
      -- "$bench_build/solver/quorlith" log=3 "$part" && printf '\0')
  names=("read the input only" "chooser (trace_peak)" "graph alone (trace_peak)"
    "quorlith log=3 $part")
  for i in 0 1 2 3; do
    awk -v input="$input" -v name="${names[i]}" -v us="${measured[2 * i]}" \
      -v kib="${measured[2 * i + 1]}" \
      'BEGIN { printf "%-12s %-28s %9.1f ms %8.1f MiB\n", input, name, us / 1000, kib / 1024 }'
  done
  awk -v input="$input" -v ct="${measured[2]}" -v ck="${measured[3]}" -v gt="${measured[4]}" \
    -v gk="${measured[5]}" 'BEGIN {
      printf "%-12s graph alone / chooser: %.2fx time, %.2fx peak memory\n", input, gt / ct, gk / ck }'
done
