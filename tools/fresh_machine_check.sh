#!/usr/bin/env bash
# Tries the README's Quick start on a fresh Debian 12 system: makes a new
# root with mmdebstrap (the apt variant: the base system and apt, nothing
# more) from the apt sources this machine is set up with, copies a clean
# clone of the project's committed tree into it, and runs there, as root, the
# Quick start's install line and its two commands, read from README.md itself.
# Passes when the example prints its two answers and every test passes.
#
# Usage: tools/fresh_machine_check.sh [recommends|no-recommends|both]
#   no-recommends (the default) runs the install line as written;
#   recommends runs it without --no-install-recommends; both does each in turn.
#
# Without root, or when mmdebstrap can't be had or the package registry can't
# be reached, it says so and exits 0: the check is skipped, not failed.
# QUORLITH_FRESH_ROOT_DIR names where the roots are made (default: /var/tmp);
# QUORLITH_FRESH_KEEP=1 keeps each root and its logs for a look afterwards.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
variants=${1:-no-recommends}
case $variants in
  recommends | no-recommends) ;;
  both) variants="no-recommends recommends" ;;
  *)
    echo "usage: $0 [recommends|no-recommends|both]" >&2
    exit 64
    ;;
esac

skip() {
  echo "fresh-machine check skipped: $*"
  exit 0
}

[[ $(id -u) -eq 0 ]] || skip "it needs root (to make and enter a new root)"
if ! command -v mmdebstrap >/dev/null; then
  (apt-get update && apt-get install -y --no-install-recommends mmdebstrap) \
    >/tmp/fresh-machine-mmdebstrap.log 2>&1 ||
    skip "mmdebstrap is missing and could not be installed (/tmp/fresh-machine-mmdebstrap.log)"
fi

# The Quick start's commands: the lines of the first sh block under
# "## Quick start" that are neither empty nor comments. The first installs
# the packages; the second builds and runs the example; the third the tests.
mapfile -t commands < <(awk '
  /^## / { inside = ($0 == "## Quick start") }
  inside && /^```sh$/ && !done { block = 1; next }
  block && /^```$/ { block = 0; done = 1 }
  block && NF && !/^#/ { print }
' "$repo/README.md")
if [[ ${#commands[@]} -ne 3 || ${commands[0]} != *"apt-get install"* ]]; then
  echo "README.md: the Quick start's sh block must hold the install line and two commands;"
  printf 'found:\n%s\n' "${commands[@]}"
  exit 1
fi

# The apt sources of this machine, as mmdebstrap's mirror arguments.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -s $file ]] && grep -qE '^[[:space:]]*(deb|Types:)' "$file" && sources+=("$file")
done

expected="After 10 steps, the most common (V=2938) minus the least common (D=1347) is 1591
After 40 steps, the most common (W=7539307045670) minus the least common (D=871976759403) is 6667330286267"

work=""
mounted=()
cleanup() {
  local i still_mounted=0
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount --lazy "${mounted[i]}" 2>/dev/null || true
    mountpoint -q "${mounted[i]}" && still_mounted=1
  done
  mounted=()
  # Never remove a root that still has the host's /dev or /proc mounted in it.
  if ((still_mounted)); then
    echo "left $work in place: a mount in it could not be undone"
  elif [[ -n $work && ${QUORLITH_FRESH_KEEP:-0} != 1 ]]; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# Runs a command line inside the root, as root in the project's folder, with
# the plain environment of a fresh login.
in_root() {
  chroot "$work/root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/quorlith && $1"
}

# Runs one variant; returns non-zero when a step fails.
check_variant() {
  local variant=$1 install=${commands[0]} started=$SECONDS step_started
  [[ $variant == recommends ]] && install=${install// --no-install-recommends/}
  work=$(mktemp -d "${QUORLITH_FRESH_ROOT_DIR:-/var/tmp}/quorlith-fresh.XXXXXX")
  echo "--- fresh Debian 12, $variant: $work"

  if ! mmdebstrap --variant=apt bookworm "$work/root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
    if grep -qiE "could not resolve|failed to fetch|temporary failure|unable to connect|connection (refused|timed out)" \
      "$work/mmdebstrap.log"; then
      cp "$work/mmdebstrap.log" /tmp/quorlith-fresh-mmdebstrap.log
      skip "the package registry can't be reached (/tmp/quorlith-fresh-mmdebstrap.log)"
    fi
    tail -n 20 "$work/mmdebstrap.log"
    return 1
  fi
  echo "new root made in $((SECONDS - started)) s"
  cp /etc/resolv.conf "$work/root/etc/resolv.conf"
  # What a running system has: /proc, the devices and /sys (without the
  # control groups, which only the host's own mount shows).
  local target
  for target in proc dev sys; do
    case $target in
      proc) mount -t proc proc "$work/root/proc" ;;
      dev) mount --bind /dev "$work/root/dev" ;;
      sys) mount -t sysfs sysfs "$work/root/sys" ;;
    esac || {
      echo "could not mount /$target in the new root"
      return 1
    }
    mounted+=("$work/root/$target")
  done
  git clone --quiet --no-hardlinks "$repo" "$work/root/root/quorlith" || return 1

  local names=("install line" "example" "tests") logs=(install example tests) i
  for i in 0 1 2; do
    local line=${commands[i]}
    [[ $i -eq 0 ]] && line=$install
    echo "\$ $line"
    step_started=$SECONDS
    if ! in_root "$line" >"$work/${logs[i]}.log" 2>&1; then
      tail -n 40 "$work/${logs[i]}.log"
      echo "the ${names[i]} failed ($((SECONDS - step_started)) s; $work/${logs[i]}.log)"
      QUORLITH_FRESH_KEEP=1
      return 1
    fi
    echo "${names[i]}: done in $((SECONDS - step_started)) s"
  done

  local answers
  answers=$(grep '^After' "$work/example.log" || true)
  if [[ $answers != "$expected" ]]; then
    printf 'the example answers\n%s\ninstead of\n%s\n' "$answers" "$expected"
    QUORLITH_FRESH_KEEP=1
    return 1
  fi
  echo "the example gives its two answers"
  # ctest's summary, and every test that did not pass or was skipped.
  grep -E "tests passed|Not Run|\*\*\*|Skipped|Failed" "$work/tests.log" || true
  if ! grep -qE "^100% tests passed" "$work/tests.log"; then
    echo "not every test passed"
    QUORLITH_FRESH_KEEP=1
    return 1
  fi
  echo "$variant: passed in $((SECONDS - started)) s"
  cleanup
  work=""
}

status=0
for variant in $variants; do
  check_variant "$variant" || {
    status=1
    break
  }
done
exit "$status"
