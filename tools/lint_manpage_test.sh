#!/bin/sh
# Tests lint_manpage.sh with stand-in linters as the only programs on PATH: it
# lints with whichever of groff and mandoc it finds, fails on any message or
# failure of either, and exits 77 when it finds neither.
set -u
lint=$(cd "$(dirname "$0")" && pwd)/lint_manpage.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '.TH T 1\n' >"$work/page.1"
failures=0

# Runs one case: its name, the exit status expected, then stand-ins as
# NAME=BEHAVIOUR, where BEHAVIOUR is clean, message or fails (silently).
case_() {
  name=$1 expected=$2
  shift 2
  bin=$work/bin-$(printf '%s' "$name" | tr -c 'a-z0-9' '-')
  mkdir -p "$bin"
  for standin in "$@"; do
    case ${standin#*=} in
      clean) body='exit 0' ;;
      message) body='echo "warning: something"; exit 0' ;;
      fails) body='exit 1' ;;
    esac
    printf '#!/bin/sh\n%s\n' "$body" >"$bin/${standin%%=*}"
    chmod +x "$bin/${standin%%=*}"
  done
  PATH=$bin /bin/sh "$lint" "$work/page.1" >/dev/null 2>&1
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "$name: exit status $status, expected $expected"
    failures=$((failures + 1))
  fi
}

case_ "neither linter" 77
case_ "groff alone, clean" 0 groff=clean
case_ "mandoc alone, clean" 0 mandoc=clean
case_ "groff alone, a message" 1 groff=message
case_ "mandoc alone, a silent failure" 1 mandoc=fails
case_ "both, mandoc has a message" 1 groff=clean mandoc=message
case_ "both, groff fails" 1 groff=fails mandoc=clean
case_ "both, clean" 0 groff=clean mandoc=clean

[ "$failures" -eq 0 ]
