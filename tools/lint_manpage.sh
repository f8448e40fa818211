#!/bin/sh
# Lints a manual page with groff and, where installed, mandoc: any message or
# failure of either fails the lint. Exits 77, the test's skip status, when
# neither is installed.
set -u
page=$1
linted=0
failed=0

# Runs one linter on the page; reports and records a failure or any output.
lint() {
  linted=1
  if ! output=$("$@" "$page" 2>&1) || [ -n "$output" ]; then
    printf '%s %s:\n%s\n' "$*" "$page" "${output:-(a non-zero exit status)}"
    failed=1
  fi
}

if command -v groff >/dev/null 2>&1; then lint groff -man -ww -z; fi
if command -v mandoc >/dev/null 2>&1; then lint mandoc -T lint; fi
if [ "$linted" -eq 0 ]; then
  echo "neither groff nor mandoc is installed: the manual page is not linted"
  exit 77
fi
exit "$failed"
