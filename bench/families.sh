#!/usr/bin/env bash
# Times whole runs of the release program on the generated families of big
# tables (bench/inputs.h: long-values, many-letters, empty-30, several seeds
# each) and on the fixed inputs, next to the program built from another
# revision (main by default) measured in the same run; and the DIAGNOSTIC
# trace of the largest input next to a cat of that same output. Prints per row
# the median wall times, their ratio and the peak memory of each program; a
# program that stops on an input is shown with its message instead.
# Usage: bench/families.sh [ROUNDS] [REVISION]   (defaults: 5 runs, main)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
revision=${2:-main}
bench_build="$root/build-bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Building this tree's release program and the input generator..." >&2
(cd "$root" && cmake --workflow --preset release >/dev/null)
new="$root/build/release/solver/quorlith"
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DQUORLITH_BUILD_TESTS=OFF \
  -DQUORLITH_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$bench_build" --target make_inputs -j4 >/dev/null

echo "Building the release program of $revision..." >&2
mkdir -p "$work/old"
git -C "$root" archive "$revision" | tar -x -C "$work/old"
cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=Release -DQUORLITH_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$work/old/build" --target quorlith -j4 >/dev/null
old="$work/old/build/solver/quorlith"

cc -O2 -o "$work/measure" "$root/bench/measure.c"
"$bench_build/bench/make_inputs" "$work/inputs"
"$bench_build/bench/make_inputs" "$work/inputs" families

# Prints the first line of what `program` writes to standard error on `input`
# when it exits with another status than 0; nothing when it succeeds.
stop_of() {
  local input=$1 program=$2
  shift 2
  local status=0
  (cd "$work/inputs/$input" && "$program" "$@" >/dev/null 2>"$work/err") || status=$?
  ((status == 0)) || echo "exit $status: $(head -c 60 "$work/err" | head -n 1)"
}

printf '%-16s %-12s %12s %10s %12s %10s %7s\n' input words old "old RSS" new "new RSS" new/old
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.1f MiB", kib / 1024 }'; }

rows=(realistic multi-byte mixed)
for seed in 11 12 13 14 15; do rows+=("long-values-$seed" "many-letters-$seed" "empty-30-$seed"); done
for input in "${rows[@]}"; do
  new_stop=$(stop_of "$input" "$new")
  old_stop=$(stop_of "$input" "$old")
  if [[ -n $new_stop ]]; then
    printf '%-16s %-12s new program stops: %s\n' "$input" - "$new_stop"
    continue
  fi
  if [[ -n $old_stop ]]; then
    read -r nt nk < <(cd "$work/inputs/$input" && "$work/measure" "$rounds" -- "$new")
    printf '%-16s %-12s %23s %12s %10s   (old: %s)\n' "$input" - "stops" "$(ms "$nt")" \
      "$(mib "$nk")" "$old_stop"
    continue
  fi
  measured=$(cd "$work/inputs/$input" && "$work/measure" "$rounds" -- "$new" -- "$old" | tr '\n' ' ')
  read -r nt nk ot ok <<<"$measured"
  printf '%-16s %-12s %12s %10s %12s %10s %6.2fx\n' "$input" - "$(ms "$ot")" "$(mib "$ok")" \
    "$(ms "$nt")" "$(mib "$nk")" "$(awk -v n="$nt" -v o="$ot" 'BEGIN { print n / o }')"
done

# The trace: both programs and a cat of the very output they write.
(cd "$work/inputs/largest" && "$new" log=3 part=1 >"$work/trace.txt")
measured=$(cd "$work/inputs/largest" &&
  "$work/measure" "$rounds" -- "$new" log=3 part=1 -- "$old" log=3 part=1 -- /bin/cat \
    "$work/trace.txt" | tr '\n' ' ')
read -r nt nk ot ok ct _ <<<"$measured"
printf '%-16s %-12s %12s %10s %12s %10s %6.2fx  (cat of its %s MB: %s, new/cat %.1fx)\n' \
  largest "log=3 part=1" "$(ms "$ot")" "$(mib "$ok")" "$(ms "$nt")" "$(mib "$nk")" \
  "$(awk -v n="$nt" -v o="$ot" 'BEGIN { print n / o }')" \
  "$(($(stat -c %s "$work/trace.txt") / 1000000))" "$(ms "$ct")" \
  "$(awk -v n="$nt" -v c="$ct" 'BEGIN { print n / c }')"
echo "Medians of $rounds runs each, release builds, old = $revision." >&2
