#!/bin/sh
# check_copyright.sh COPYRIGHT LICENSE: checks that the Debian copyright file
# COPYRIGHT keeps the form of Debian's control files and grants what LICENSE
# grants: the same holder and, unfolded, the same licence text line for line.
# Says what is wrong and exits 1 otherwise.
set -eu
copyright=$1
licence=$2
fail() {
  echo "$copyright: $*" >&2
  exit 1
}

# Paragraphs are separated by empty lines; each line of one starts a field
# "Name: value" or, after the first, continues the field after a blank.
awk '$0 == "" { in_paragraph = 0; next }
     /^[A-Za-z][A-Za-z0-9-]*:/ { in_paragraph = 1; next }
     in_paragraph && /^ +[^ ]/ { next }
     { printf "line %d is neither a field nor a continuation: \"%s\"\n", NR, $0; bad = 1 }
     END { exit bad }' "$copyright" >&2 || fail "is not in the form of a Debian control file"

holder=$(sed -n 's/^Copyright (c) //p' "$licence")
grep -qxF "Copyright: $holder" "$copyright" || fail "has no field \"Copyright: $holder\""

# The text of the License field: its continuation lines without the blank,
# a lone "." standing for an empty line; LICENSE's: what follows the
# copyright line and the empty line after it.
granted=$(awk '/^License: Expat$/ { in_field = 1; next }
               in_field && /^ / { line = substr($0, 2); print (line == "." ? "" : line); next }
               { in_field = 0 }' "$copyright")
text=$(sed '1,/^Copyright (c) /d' "$licence" | sed '1{/^$/d;}')
[ "$granted" = "$text" ] || fail "does not grant the licence text of $licence under \"License: Expat\""
