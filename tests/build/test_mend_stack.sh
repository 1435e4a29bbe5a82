#!/usr/bin/env bash
# scripts/mend turns the framework mends into a git repository with one
# commit per mend and writes them back. Saving an unchanged stack must give
# the committed patch files byte for byte; a change must land in its mend's
# patch alone, the later mends still applying; a change a later mend cannot
# take must stop the save, naming that mend. The real mends are run once;
# the rest runs on a small stand-in framework with three mends of its own.
# Usage: test_mend_stack.sh REPO_DIR JUCE_SOURCE_DIR
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 REPO_DIR JUCE_SOURCE_DIR" >&2; exit 2; }
repo=$1 juce=$2
work=$(mktemp -d -t qs-mend-stack.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"

export QS_MEND_STACK="$work/stack"
mend() { "$repo/scripts/mend" "$@" >"$work/mend.log" 2>&1; }
log() { grep -m 3 . "$work/mend.log" | tr '\n' ' '; }
mended_copy() { # mended_copy FRAMEWORK: the configure step's copy, in $work/mended
  cmake -DJUCE_SOURCE_DIR="$1" -DQS_MENDED_JUCE_DIR="$work/mended" -DQS_JUCE_SERIES="$QS_JUCE_SERIES" \
    -P "$repo/cmake/MendedJuce.cmake" >"$work/configure.log" 2>&1
}

# ---- the real mends: an unchanged stack saves the committed files -----------

# Whether the patches were written against this framework: each applies,
# in order, at the paths it names and at the lines it names. Against
# another one (upstream JUCE, where files moved and lines shifted) saving
# writes where the hunks are in that framework, and only that may change.
written_for_this_framework() {
  local tree="$work/as-written" mend file output
  rm -rf "$tree"
  for mend in $("$repo/scripts/mend" list); do
    for file in $(sed -n 's|^+++ b/\([^\t]*\).*|\1|p' "$repo/patches/juce/$mend.patch"); do
      [ -e "$tree/$file" ] && continue
      [ -e "$juce/$file" ] || return 1
      mkdir -p "$tree/$(dirname "$file")"
      tr -d '\r' <"$juce/$file" >"$tree/$file"
    done
    output=$(patch --batch --fuzz=0 -p1 -d "$tree" -i "$repo/patches/juce/$mend.patch" 2>&1) || return 1
    ! grep -q "offset" <<<"$output" || return 1
  done
}

# A patch without the places of its hunks and files.
without_places() { sed -e 's/^@@ -[0-9,]* +[0-9,]* @@/@@/' -e 's#^\(---\|+++\) [ab]/.*#\1#' "$1"; }

cp -R "$repo/patches/juce" "$work/real"
export QS_JUCE_SERIES="$work/real/series" JUCE_SOURCE_DIR="$juce"
first=$("$repo/scripts/mend" list | head -n 1)
# Stopped at the first mend, saving replays every later one.
if mend edit "$first" && mend save; then
  changed=$(diff -rq "$repo/patches/juce" "$work/real")
  if [ -z "$changed" ]; then
    ok "editing $first and saving without a change gives every patch file byte for byte"
  elif written_for_this_framework; then
    fail "saving an unchanged stack changed the patch files: $(echo "$changed" | tr '\n' ' ')"
  else
    moved=()
    for patch in "$repo"/patches/juce/*.patch; do
      cmp -s <(without_places "$patch") <(without_places "$work/real/$(basename "$patch")") \
        || moved+=("$(basename "$patch")")
    done
    if ((${#moved[@]} == 0)); then
      ok "the patches were written for another framework: saving against $juce moved only their hunks' places"
    else
      fail "saving an unchanged stack changed more than the hunks' places: ${moved[*]}"
    fi
  fi
else
  fail "scripts/mend on the real mends: $(log)"
fi

# ---- a stand-in framework and three mends ------------------------------------

framework="$work/framework" patches="$work/patches"
core=modules/demo_core/demo_Core.cpp extra=modules/demo_extra/demo_Extra.h
mkdir -p "$framework/$(dirname "$core")" "$framework/$(dirname "$extra")" "$framework/extras/Build" "$patches"
echo "project(JUCE VERSION 8.0.0)" >"$framework/CMakeLists.txt"
# CR LF, as the framework's sources end their lines.
seq -f 'line %g' 40 | sed 's/$/\r/' >"$framework/$core"
seq -f 'line %g' 10 | sed 's/$/\r/' >"$framework/$extra"

# make_mend NAME FILE LINE: a mend that rewrites line LINE of FILE.
make_mend() {
  local name=$1 file=$2 line=$3
  tr -d '\r' <"$framework/$file" >"$work/old"
  sed "${line}s/.*/line $line mended by $name/" "$work/old" >"$work/new"
  { printf 'Mends line %s of %s.\n# kept as written, not a comment\n\n' "$line" "$file"
    diff -u --label "a/$file" --label "b/$file" "$work/old" "$work/new"; } >"$patches/$name.patch"
}
# Each mend is made on the framework's own text; apart as they are, each
# applies on top of the others.
make_mend a-first "$core" 5
make_mend b-second "$core" 20
make_mend c-third "$extra" 3
printf '# stand-in mends\na-first.patch\nb-second.patch\nc-third.patch\n' >"$patches/series"
export QS_JUCE_SERIES="$patches/series" JUCE_SOURCE_DIR="$framework"
cp -R "$patches" "$work/before"

# The files of the stack, the mends' patches unchanged otherwise.
unchanged_but() { # unchanged_but NAME...: the patch files differing from before
  local name changed=()
  for name in a-first b-second c-third; do
    cmp -s "$patches/$name.patch" "$work/before/$name.patch" || changed+=("$name")
  done
  [ "${changed[*]}" = "$*" ]
}
restore() { rm -rf "$patches" && cp -R "$work/before" "$patches"; }
refuses_edit() { ! "$repo/scripts/mend" edit "$1" >/dev/null 2>&1; }

# A one-line change to the first mend: in its patch alone, as that one line.
if mend edit a-first && sed -i 's/^line 5 mended by a-first$/line 5 mended again/' "$QS_MEND_STACK/$core" && mend save; then
  difference=$(diff "$work/before/a-first.patch" "$patches/a-first.patch" | grep '^[<>]')
  check "a one-line change to a-first changes its patch alone" unchanged_but a-first
  check "... by that line" [ "$difference" = $'< +line 5 mended by a-first\n> +line 5 mended again' ]
  if mended_copy "$framework" && [ "$(sed -n '5p;20p' "$work/mended/$core" | tr '\n' '|')" = "line 5 mended again|line 20 mended by b-second|" ]; then
    ok "the later mends apply on top of the changed one"
  else
    fail "the mends after the change: $(grep -m 3 . "$work/configure.log" | tr '\n' ' ')"
  fi
else
  fail "editing a-first: $(log)"
fi
restore

# A change to a line the next mend rewrites: the save stops, naming it, and
# writes nothing; resolved (the next mend's text kept), it saves.
mend abort
if mend edit a-first && sed -i 's/^line 20$/line 20 changed by a-first/' "$QS_MEND_STACK/$core"; then
  if mend save; then
    fail "a change b-second cannot take was saved"
  else
    check "a change the next mend cannot take stops the save, naming b-second" \
      grep -q "the framework mend b-second no longer applies on top of your change to a-first" "$work/mend.log"
    check "... and writes no patch file" unchanged_but
    check "... and another edit waits until it is saved or dropped" refuses_edit c-third
    check "... and so does saving again before the conflict is resolved" bash -c '! "$0" save >/dev/null 2>&1' "$repo/scripts/mend"
    # As git's own advice goes: take a side, then git add.
    git -C "$QS_MEND_STACK" checkout -q --theirs -- "$core" && git -C "$QS_MEND_STACK" add "$core"
    if mend save && mended_copy "$framework"; then
      check "the resolved conflict is saved into both mends" unchanged_but a-first b-second
      check "... and they apply" [ "$(sed -n '20p' "$work/mended/$core")" = "line 20 mended by b-second" ]
    else
      fail "saving the resolved conflict: $(log) $(grep -m 3 . "$work/configure.log" | tr '\n' ' ')"
    fi
  fi
else
  fail "editing a-first: $(log)"
fi
restore

# A new mend: added to the list, after the others.
mend abort
if mend new d-fourth && sed -i 's/^line 30$/line 30 mended by d-fourth/' "$QS_MEND_STACK/$core" && mend save; then
  check "a new mend is added to the end of the list" [ "$(tail -n 1 "$patches/series")" = "d-fourth.patch" ]
  check "... with its patch" grep -qx '+line 30 mended by d-fourth' "$patches/d-fourth.patch"
  check "... and the others unchanged" unchanged_but
else
  fail "a new mend: $(log)"
fi
restore

# A mend split with git, at its stop: the new commit is a new mend, listed
# after the one it came from. A mend whose commit is dropped leaves the list.
mend abort
if mend edit b-second && sed -i 's/^line 25$/line 25 mended by b-split/' "$QS_MEND_STACK/$core" \
   && git -C "$QS_MEND_STACK" commit -q -a -m b-split -m "Split from b-second." && mend save; then
  check "a commit added at a mend's stop is listed after it" \
    [ "$(grep -v '^#' "$patches/series" | tr '\n' ' ')" = "a-first.patch b-second.patch b-split.patch c-third.patch " ]
  check "... with its own patch" grep -qx '+line 25 mended by b-split' "$patches/b-split.patch"
  check "... and the others unchanged" unchanged_but
else
  fail "splitting b-second: $(log)"
fi
restore
mend abort
if mend edit && git -C "$QS_MEND_STACK" reset -q --hard HEAD^ && mend save; then
  check "a dropped commit drops its mend from the list" \
    [ "$(grep -v '^#' "$patches/series" | tr '\n' ' ')" = "a-first.patch b-second.patch " ]
  check "... and its patch" [ ! -e "$patches/c-third.patch" ]
else
  fail "dropping c-third: $(log)"
fi
restore

# A framework that moved a mended file: the stack has it where it is now,
# and saving names the new place, which the configure step then finds as is.
mend abort
moved="$work/moved-framework"
cp -R "$framework" "$moved"
mkdir -p "$moved/modules/demo_core_moved"
mv "$moved/$core" "$moved/modules/demo_core_moved/"
if JUCE_SOURCE_DIR="$moved" mend edit && JUCE_SOURCE_DIR="$moved" mend save; then
  check "saving from a framework that moved a file names its new place" \
    grep -qx -- "+++ b/modules/demo_core_moved/demo_Core.cpp" "$patches/a-first.patch"
  check "... for every mend that changes it, and no other" unchanged_but a-first b-second
  check "... and the configure step applies the mends there" mended_copy "$moved"
else
  fail "a stack from a framework that moved a file: $(log)"
fi

[ "$failures" -eq 0 ]
