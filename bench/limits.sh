#!/usr/bin/env bash
# Runs the release program on generated inputs under memory limits and prints
# how each run ended: under `ulimit -v` (RLIMIT_AS), `ulimit -d` (RLIMIT_DATA)
# and in a cgroup v1 memory group of its own, at each limit. The inputs are
# the bench families (testing/inputs.h: long-values, many-letters, empty-30,
# seeds 11 to 15; static-20, -400, -2000 and static-chain-600) and the inputs
# of memory limits (make_inputs DIR limits: unused-values, too-long,
# unreachable-endless, unreachable-endless-256).
#
# Each row: the input, the limit's kind and size, how the run ended (exit N or
# signal N), its peak (the group's memory.max_usage_in_bytes in a group, the
# peak resident set under an rlimit), the same run's peaks without a limit
# ("free": its peak resident set, and its group's peak in a group without a
# limit), a flag, and the first line of standard error. The flags: KILLED for
# SIGKILL (the kernel's OOM killer in a group), SIGNAL for any other signal,
# and WRONG for a run that ended otherwise than the free run although the free
# run's peak (its group's in a group, else its resident set) is at most 75 %
# of the limit. A run that ends as the free one did carries no flag; one that
# stops on its budget where the free peak is above 75 % of the limit carries
# none either. Under `ulimit -v` what counts is the address space, which the
# resident set understates, so a WRONG there weighs less.
#
# Usage: bench/limits.sh [-i INPUT,...] [-l LIMIT,...] [-k KIND,...] [-j JOBS]
#                        [-r REVISION | -p PROGRAM] [-- WORD...]
#   -i  inputs, by name (default: all of them)
#   -l  limits, with a suffix K, M or G (default: 32M,64M,140M,200M,300M,400M,450M,1G)
#   -k  kinds of limit: v, d, group (default: all three)
#   -j  runs side by side (default 4); peaks are per run, so they don't disturb each other
#   -r  run the program built from REVISION (git archive), not the working tree's
#   -p  run PROGRAM as it is
#   WORDs go to the program (default: none, both parts).
# QUORLITH_LIMITS_BUILD=DIR builds this tree's program and the input
# generator in DIR (default build/limits-release, from the release preset).
# Groups are made under this shell's own memory group and removed afterwards;
# where none can be made (no v1 memory controller, not root, read-only), the
# group rows say so.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORLITH_LIMITS_BUILD:-$root/build/limits-release}
inputs_wanted=
limits_wanted=32M,64M,140M,200M,300M,400M,450M,1G
kinds_wanted=v,d,group
parallel=4
revision=
program=
while getopts 'i:l:k:j:r:p:' option; do
  case $option in
    i) inputs_wanted=$OPTARG ;;
    l) limits_wanted=$OPTARG ;;
    k) kinds_wanted=$OPTARG ;;
    j) parallel=$OPTARG ;;
    r) revision=$OPTARG ;;
    p) program=$(realpath "$OPTARG") ;;
    *) sed -n '/^# Usage/,/^# QUORLITH/p' "$0" >&2 && exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift
words=("$@")
IFS=, read -r -a limits <<<"$limits_wanted"
IFS=, read -r -a kinds <<<"$kinds_wanted"

work=$(mktemp -d)
group_parent=
group_prefix=quorlith-limits-$$
cleanup() {
  if [[ -n $group_parent ]]; then
    for group in "$group_parent/$group_prefix"-*; do
      [[ -d $group ]] && rmdir "$group" 2>/dev/null
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "Building the input generator${revision:+ and the program of $revision}..." >&2
cmake --preset release -B "$build" -DQUORLITH_BUILD_BENCHMARKS=ON >/dev/null
if [[ -n $program ]]; then
  label=$program
  cmake --build "$build" --target make_inputs -j4 >/dev/null
elif [[ -n $revision ]]; then
  cmake --build "$build" --target make_inputs -j4 >/dev/null
  mkdir -p "$work/old"
  git -C "$root" archive "$revision" | tar -x -C "$work/old"
  cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=Release \
    -DQUORLITH_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/old/build" --target quorlith -j4 >/dev/null
  program=$work/old/build/solver/quorlith
  label="$revision ($(git -C "$root" rev-parse --short "$revision"))"
else
  label="the working tree of $root"
  cmake --build "$build" --target make_inputs quorlith -j4 >/dev/null
  program=$build/solver/quorlith
fi
cc -O2 -Wall -Wextra -o "$work/limits_run" "$root/bench/limits_run.c"
"$build/bench/make_inputs" "$work/inputs" families
"$build/bench/make_inputs" "$work/inputs" limits

if [[ -n $inputs_wanted ]]; then
  IFS=, read -r -a inputs <<<"$inputs_wanted"
else
  inputs=()
  for seed in 11 12 13 14 15; do inputs+=("long-values-$seed" "many-letters-$seed" "empty-30-$seed"); done
  inputs+=(static-20 static-400 static-2000 static-chain-600 unused-values too-long
    unreachable-endless unreachable-endless-256)
fi
for input in "${inputs[@]}"; do
  [[ -f $work/inputs/$input/input.txt ]] || { echo "no input named $input" >&2 && exit 2; }
done

# The cgroup v1 memory hierarchy's mount and this shell's group in it.
group_problem=
memory_mount=$(awk '{ for (i = 1; $i != "-"; ++i) {} }
  $(i + 1) == "cgroup" && $(i + 3) ~ /(^|,)memory(,|$)/ { print $5; exit }' /proc/self/mountinfo)
if [[ -z $memory_mount ]]; then
  group_problem="no cgroup v1 memory controller mounted"
else
  group_parent=$memory_mount$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3; exit }' /proc/self/cgroup)
  if ! mkdir "$group_parent/$group_prefix-probe" 2>/dev/null; then
    group_problem="can't make a group under $group_parent"
  else
    rmdir "$group_parent/$group_prefix-probe"
  fi
fi

bytes_of() {
  local text=${1^^}
  case $text in
    *K) echo $((${text%K} << 10)) ;;
    *M) echo $((${text%M} << 20)) ;;
    *G) echo $((${text%G} << 30)) ;;
    *) echo "$text" ;;
  esac
}

# Runs the program once on `input` under a limit of `kind` ("none" for no
# limit, in a group without a limit where groups can be made) and `bytes`;
# writes "END STATUS PEAK_KIB RSS_KIB STDERR_HEAD" to `result`.
run_one() {
  local input=$1 kind=$2 bytes=$3 result=$4
  local err=$result.err ended status kib peak group
  if [[ $kind == group || ($kind == none && -z $group_problem) ]]; then
    group=$group_parent/$group_prefix-${result##*/}
    mkdir "$group"
    if [[ $kind == group ]]; then
      echo "$bytes" >"$group/memory.limit_in_bytes"
      # With swap accounted, the same limit on memory and swap together, so
      # that the group can't swap its way past the limit.
      if [[ -f $group/memory.memsw.limit_in_bytes ]]; then
        echo "$bytes" 2>/dev/null >"$group/memory.memsw.limit_in_bytes" || true
      fi
    fi
    read -r ended status kib < <(cd "$work/inputs/$input" &&
      "$work/limits_run" group "$group/cgroup.procs" "$err" -- "$program" "${words[@]}")
    peak=$(($(cat "$group/memory.max_usage_in_bytes") >> 10))
    rmdir "$group"
  else
    read -r ended status kib < <(cd "$work/inputs/$input" &&
      "$work/limits_run" "$kind" "$bytes" "$err" -- "$program" "${words[@]}")
    peak=$kib
  fi
  printf '%s %s %s %s %s\n' "$ended" "$status" "$peak" "$kib" "$(head -n 1 "$err" | cut -c 1-90)" \
    >"$result"
}

# The free runs first, for the flags; then every limited run, `parallel` at a time.
rows=()
for input in "${inputs[@]}"; do
  for kind in "${kinds[@]}"; do
    for limit in "${limits[@]}"; do rows+=("$input $kind $limit"); done
  done
done
throttle() { while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done; }
echo "Running ${#inputs[@]} inputs free, then ${#rows[@]} limited runs, $parallel at a time..." >&2
mkdir "$work/results"
for input in "${inputs[@]}"; do
  throttle
  run_one "$input" none 0 "$work/results/$input-free" &
done
wait
for i in "${!rows[@]}"; do
  read -r input kind limit <<<"${rows[i]}"
  [[ $kind == group && -n $group_problem ]] && continue
  throttle
  run_one "$input" "$kind" "$(bytes_of "$limit")" "$work/results/row-$i" &
done
wait

mib() { awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'; }
row() { printf '%-24s %-5s %5s %-9s %8s %8s %8s %-6s %s\n' "$@"; }
echo "Peaks in MiB; free: without a limit, its resident set and its group's peak." >&2
row input kind limit ended peak free "free grp" flag "first line of standard error"
for input in "${inputs[@]}"; do
  read -r free_end free_status free_group free_rss free_err <"$work/results/$input-free"
  free_group_mib=-
  [[ -z $group_problem ]] && free_group_mib=$(mib "$free_group")
  row "$input" free - "$free_end $free_status" "$(mib "$free_rss")" "$(mib "$free_rss")" \
    "$free_group_mib" "" "$free_err"
  for i in "${!rows[@]}"; do
    read -r row_input kind limit <<<"${rows[i]}"
    [[ $row_input == "$input" ]] || continue
    if [[ $kind == group && -n $group_problem ]]; then
      printf '%-24s %-5s %5s skipped: %s\n' "$input" "$kind" "$limit" "$group_problem"
      continue
    fi
    read -r ended status peak _ err <"$work/results/row-$i"
    free_peak=$free_rss
    [[ $kind == group ]] && free_peak=$free_group
    flag=
    if [[ $ended == signal ]]; then
      flag=SIGNAL
      ((status == 9)) && flag=KILLED
    elif [[ "$ended $status $err" != "$free_end $free_status $free_err" ]] &&
      ((free_peak * 4 * 1024 <= $(bytes_of "$limit") * 3)); then
      flag=WRONG
    fi
    row "$input" "$kind" "$limit" "$ended $status" "$(mib "$peak")" "$(mib "$free_rss")" \
      "$free_group_mib" "$flag" "$err"
  done
done
echo "Program: $label${words[*]:+, words: ${words[*]}}; $(date -u '+%F %H:%M UTC')." >&2
