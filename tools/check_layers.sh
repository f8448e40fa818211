#!/bin/sh
# Checks that every include runs down the layers, utils/ < store/ < counting/
# < solver/: a unit includes only its own folder's headers and those of the
# folders below it. Tests beside a unit may also include the test support in
# testing/. Prints each include that runs up and exits 1 if there is one.
# Usage: sh tools/check_layers.sh [SOURCE_DIR]
cd "${1:-$(dirname "$0")/..}" || exit 2

level() {
  case $1 in
    utils/*) echo 0 ;;
    store/*) echo 1 ;;
    counting/*) echo 2 ;;
    solver/*) echo 3 ;;
    testing/*) echo 4 ;;
    *) echo 9 ;;
  esac
}

found=0
for file in utils/*/* store/* counting/* solver/*; do
  case $file in *.h | *.cpp | *.inc) ;; *) continue ;; esac
  own=$(level "$file")
  for header in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    their=$(level "$header")
    case $file in *_test.cpp) [ "$their" -eq 4 ] && continue ;; esac
    if [ "$their" -gt "$own" ]; then
      echo "$file includes $header, a layer above it"
      found=1
    fi
  done
done
exit $found
