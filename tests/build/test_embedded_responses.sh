#!/usr/bin/env bash
# The configure step's list of files to compile in is read from the
# program's table of responses (cmake/EmbeddedResponses.cmake, run here in
# script mode). It must list every response file of the repository, and
# stop, saying why, on a table it cannot use.
# Usage: test_embedded_responses.sh REPO_DIR
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 REPO_DIR" >&2; exit 2; }
repo=$1
table="$repo/source/processor/EmbeddedResponses.h"
folder="$repo/resources/impulse_responses"

work=$(mktemp -d -t qs-responses.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"

# CMake folds its messages; the log keeps them on one line each for grep.
list_files() { # list_files TABLE LOG
  cmake -DQS_RESPONSE_TABLE="$1" -DQS_RESPONSE_FOLDER="$folder" -P "$repo/cmake/EmbeddedResponses.cmake" >"$2.raw" 2>&1
  local status=$?
  sed -e ':a' -e 'N' -e '$!ba' -e 's/\n  */ /g' "$2.raw" >"$2"
  return $status
}

if list_files "$table" "$work/listed.log"; then
  # A file in the folder that the table does not name is one the build
  # leaves out: a row the configure step could not see, or a stale take.
  for file in "$folder"/*.wav; do
    grep -qxF -- "$file" "$work/listed.log" || fail "$(basename "$file") is in the folder but not compiled in"
  done
  listed=$(grep -c '\.wav$' "$work/listed.log")
  present=$(find "$folder" -name '*.wav' | wc -l)
  [ "$listed" -eq "$present" ] && ok "the table names the $present files of the folder, each once" \
    || fail "the table names $listed files, the folder holds $present"
else
  fail "the configure step cannot read the table: $(grep -m 3 . "$work/listed.log" | tr '\n' ' ')"
fi

# Each broken table: how it is made from the real one, and what the
# configure step must say about it.
refused() { # refused WHAT SED_SCRIPT EXPECTED_MESSAGE
  sed -e "$2" "$table" >"$work/table.h"
  if cmp -s "$table" "$work/table.h"; then
    fail "$1: the edit changed nothing"
  elif list_files "$work/table.h" "$work/refused.log"; then
    fail "$1: the configure step went on"
  elif grep -qF -- "$3" "$work/refused.log"; then
    ok "$1: the configure step stops, saying so"
  else
    fail "$1: the configure step stopped without saying so: $(grep -m 3 . "$work/refused.log" | tr '\n' ' ')"
  fi
}

refused "a working point whose file is missing" \
  '0,/POINT (/s/_take[0-9]*_1000ms)/_take99_1000ms)/' \
  "_take99_1000ms.wav, which is not in $folder"
refused "a row in another form" \
  '0,/POINT (/s/\(POINT (-[0-9.]*\)f,/\1,/' \
  "cannot read the row"
refused "no files at all" \
  '/^[[:space:]]*POINT (/d; /^#define QS_SPR50_LHL_/d' \
  "names no response files"

[ "$failures" -eq 0 ]
