#!/usr/bin/env bash
# Times whole runs of the release program on the generated families of big
# tables (testing/inputs.h: long-values, many-letters, empty-30, several seeds
# each; the static family of values whose pairs insert nothing, with and
# without a chain past 2^64 bytes) and on the fixed inputs, next to the
# program built from another revision (main by default) measured in the same
# run; and the DIAGNOSTIC trace of the largest input next to a cat of that
# same output. Prints per row the median wall times, their ratio and the peak
# memory of each program; a program that stops on an input is shown with its
# message instead.
# Usage: bench/families.sh [ROUNDS] [REVISION]   (defaults: 5 runs, main)
# QUORLITH_BENCH_BUILD=DIR builds in DIR (default build-bench) instead.
# QUORLITH_BENCH_OLD=PATH times that program as the old one, built from
# nothing. QUORLITH_BENCH_SLOW_ROUNDS=N (default 1) times the old program
# N times with time(1), apart, on the rows where it is slower by far (the
# static family).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
revision=${2:-main}
bench_build=${QUORLITH_BENCH_BUILD:-$root/build-bench}
slow_rounds=${QUORLITH_BENCH_SLOW_ROUNDS:-1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Building this tree's release program and the input generator..." >&2
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DQUORLITH_BUILD_TESTS=OFF \
  -DQUORLITH_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$bench_build" --target quorlith make_inputs -j4 >/dev/null
new="$bench_build/solver/quorlith"

if [[ -n ${QUORLITH_BENCH_OLD:-} ]]; then
  old=$QUORLITH_BENCH_OLD
  revision=$old
else
  echo "Building the release program of $revision..." >&2
  mkdir -p "$work/old"
  git -C "$root" archive "$revision" | tar -x -C "$work/old"
  cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=Release \
    -DQUORLITH_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/old/build" --target quorlith -j4 >/dev/null
  old="$work/old/build/solver/quorlith"
fi

cc -O2 -o "$work/measure" "$root/bench/measure.c"
"$bench_build/bench/make_inputs" "$work/inputs"
"$bench_build/bench/make_inputs" "$work/inputs" families

# Runs a program under an address-space limit in KiB.
cat >"$work/limited" <<'EOF'
#!/bin/sh
ulimit -v "$1"
shift
exec "$@"
EOF
chmod +x "$work/limited"

# Times `program` on `input` `slow_rounds` times with time(1), not interleaved:
# prints the median wall time in microseconds and the peak RSS in KiB, or the
# first line of its stop.
time_apart() {
  local input=$1
  shift
  local times=() peak=0 status
  for ((i = 0; i < slow_rounds; ++i)); do
    status=0
    (cd "$work/inputs/$input" &&
      /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err") || status=$?
    if ((status != 0)); then
      echo "stop exit $status: $(head -c 60 "$work/err" | head -n 1)"
      return
    fi
    read -r seconds kib <"$work/time"
    times+=("$seconds")
    ((kib > peak)) && peak=$kib
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v kib="$peak" \
    '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
       printf "%.0f %d\n", m * 1e6, kib }'
}

# Prints the first line of what `program` writes to standard error on `input`
# when it exits with another status than 0; nothing when it succeeds.
stop_of() {
  local input=$1 program=$2
  shift 2
  local status=0
  (cd "$work/inputs/$input" && "$program" "$@" >/dev/null 2>"$work/err") || status=$?
  ((status == 0)) || echo "exit $status: $(head -c 60 "$work/err" | head -n 1)"
}

printf '%-18s %-20s %12s %10s %12s %10s %7s\n' input words old "old RSS" new "new RSS" new/old
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.1f MiB", kib / 1024 }'; }

# One row per case: the input, the address-space limit in KiB ("-" for none),
# whether the old program is timed apart (slow), and the program's words.
rows=("realistic - fast" "multi-byte - fast" "mixed - fast")
for seed in 11 12 13 14 15; do
  rows+=("long-values-$seed - fast" "many-letters-$seed - fast" "empty-30-$seed - fast")
done
rows+=("static-20 65536 fast" "static-400 - slow" "static-2000 - slow part=2"
  "static-chain-600 - slow part=2")
for row in "${rows[@]}"; do
  read -r input limit pace words <<<"$row"
  words_shown=${words:--}
  [[ $limit == - ]] || words_shown="$words_shown, ulimit -v $limit"
  limited=()
  [[ $limit == - ]] || limited=("$work/limited" "$limit")
  # shellcheck disable=SC2206 # the words split into arguments
  new_run=("${limited[@]}" "$new" $words)
  # shellcheck disable=SC2206
  old_run=("${limited[@]}" "$old" $words)
  new_stop=$(stop_of "$input" "${new_run[@]}")
  old_stop=
  if [[ $pace == slow ]]; then
    old_apart=$(time_apart "$input" "${old_run[@]}")
    [[ $old_apart == stop* ]] && old_stop=${old_apart#stop }
  else
    old_stop=$(stop_of "$input" "${old_run[@]}")
  fi
  if [[ -n $new_stop ]]; then
    printf '%-18s %-20s new program stops: %s\n' "$input" "$words_shown" "$new_stop"
    continue
  fi
  if [[ -n $old_stop ]]; then
    read -r nt nk < <(cd "$work/inputs/$input" && "$work/measure" "$rounds" -- "${new_run[@]}")
    printf '%-18s %-20s %23s %12s %10s   (old: %s)\n' "$input" "$words_shown" "stops" \
      "$(ms "$nt")" "$(mib "$nk")" "$old_stop"
    continue
  fi
  if [[ $pace == slow ]]; then
    read -r nt nk < <(cd "$work/inputs/$input" && "$work/measure" "$rounds" -- "${new_run[@]}")
    read -r ot ok <<<"$old_apart"
  else
    measured=$(cd "$work/inputs/$input" &&
      "$work/measure" "$rounds" -- "${new_run[@]}" -- "${old_run[@]}" | tr '\n' ' ')
    read -r nt nk ot ok <<<"$measured"
  fi
  printf '%-18s %-20s %12s %10s %12s %10s %6.2fx\n' "$input" "$words_shown" "$(ms "$ot")" \
    "$(mib "$ok")" "$(ms "$nt")" "$(mib "$nk")" "$(awk -v n="$nt" -v o="$ot" 'BEGIN { print n / o }')"
done

# The trace: both programs and a cat of the very output they write.
(cd "$work/inputs/largest" && "$new" log=3 part=1 >"$work/trace.txt")
measured=$(cd "$work/inputs/largest" &&
  "$work/measure" "$rounds" -- "$new" log=3 part=1 -- "$old" log=3 part=1 -- /bin/cat \
    "$work/trace.txt" | tr '\n' ' ')
read -r nt nk ot ok ct _ <<<"$measured"
printf '%-18s %-20s %12s %10s %12s %10s %6.2fx  (cat of its %s MB: %s, new/cat %.1fx)\n' \
  largest "log=3 part=1" "$(ms "$ot")" "$(mib "$ok")" "$(ms "$nt")" "$(mib "$nk")" \
  "$(awk -v n="$nt" -v o="$ot" 'BEGIN { print n / o }')" \
  "$(($(stat -c %s "$work/trace.txt") / 1000000))" "$(ms "$ct")" \
  "$(awk -v n="$nt" -v c="$ct" 'BEGIN { print n / c }')"
echo "Medians of $rounds runs each (the old program on slow rows: $slow_rounds, apart)," \
  "release builds, old = $revision." >&2
