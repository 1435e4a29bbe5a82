#!/usr/bin/env bash
# The framework mends (patches/juce, in the order of patches/juce/series)
# are applied as the configure step does it (cmake/MendedJuce.cmake in
# script mode) to small stand-ins for the framework: the files the mends
# change, taken from the real tree, with a one-line CMakeLists.txt for the
# rest. Each mend must apply to the real files, stop the step with its own
# name when its place in the framework has changed, and be left out when the
# framework already has its change. A file the framework moved to another
# folder is mended where it is now, still without fuzz; one the framework
# lost, or has twice, stops the step.
# Usage: test_framework_mends.sh REPO_DIR JUCE_SOURCE_DIR
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 REPO_DIR JUCE_SOURCE_DIR" >&2; exit 2; }
repo=$1 juce=$2
script="$repo/cmake/MendedJuce.cmake"
mends=$(cmake -DQS_MEND_LIST=ON -P "$script")
[ -n "$mends" ] || { echo "FAIL: no mends listed in $repo/patches/juce/series"; exit 1; }

work=$(mktemp -d -t qs-mends.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"

patched_files() { sed -n 's|^+++ b/\([^\t]*\).*|\1|p' "$repo/patches/juce/$1.patch"; }

# Where the real framework has a file a mend changes: at the patch's path,
# or the one file of that name under modules/ (JUCE 8.0.12 moved the LV2
# helpers), as the configure step looks for it. The stand-ins keep the real
# framework's layout.
located() {
  local found
  if [ ! -e "$juce/$1" ]; then
    found=$(cd "$juce" && find modules -type f -name "$(basename "$1")")
    [ "$(printf '%s\n' "$found" | grep -c .)" -eq 1 ] && { echo "$found"; return; }
  fi
  echo "$1"
}

# The mend's patch with each file named where the real framework has it.
patch_for_framework() { # patch_for_framework MEND
  local file where edits=()
  for file in $(patched_files "$1"); do
    where=$(located "$file")
    edits+=(-e "s|^--- a/$file\$|--- a/$where|" -e "s|^+++ b/$file\$|+++ b/$where|")
  done
  sed "${edits[@]}" "$repo/patches/juce/$1.patch"
}

# A stand-in framework at $1 holding every file a mend changes.
make_framework() {
  local dir=$1 mend file
  rm -rf "$dir"
  mkdir -p "$dir/modules" "$dir/extras/Build"
  echo "project(JUCE VERSION 8.0.0)" >"$dir/CMakeLists.txt"
  for mend in $mends; do
    for file in $(patched_files "$mend"); do
      file=$(located "$file")
      mkdir -p "$dir/$(dirname "$file")"
      cp "$juce/$file" "$dir/$file"
    done
  done
}

# The framework's text of a file, without the context line a mend's first
# hunk keeps first: the framework changed where the mend works.
without_first_context() { # without_first_context MEND FILE
  local context
  context=$(sed -n '/^@@/,$p' "$repo/patches/juce/$1.patch" | grep -m 1 '^ .*[A-Za-z]' | cut -c2-)
  grep -vxF -- "$context" <(tr -d '\r' <"$juce/$2")
}

# CMake folds its messages; the log keeps them on one line each for grep.
prepare() { # prepare FRAMEWORK LOG
  cmake -DJUCE_SOURCE_DIR="$1" -DQS_MENDED_JUCE_DIR="$work/mended" -P "$script" >"$2.raw" 2>&1
  local status=$?
  sed -e ':a' -e 'N' -e '$!ba' -e 's/\n  */ /g' "$2.raw" >"$2"
  return $status
}

# Expects the configure step to stop with a message that names the mend.
expect_stop() { # expect_stop WHAT MEND PATTERN
  if prepare "$work/framework" "$work/stop.log"; then
    fail "$2: the configure step went on although $1"
  elif grep -qE -- "$3" "$work/stop.log"; then
    ok "$2: $1 stops the configure step, naming the mend"
  else
    fail "$2: $1: the configure step stopped without naming the mend: $(grep -m 3 . "$work/stop.log" | tr '\n' ' ')"
  fi
}

# Every mend applies to the framework the build uses, and changes what it names.
make_framework "$work/framework"
if prepare "$work/framework" "$work/all.log"; then
  for mend in $mends; do
    grep -q "Framework mend applied: $mend\$" "$work/all.log" || fail "$mend: not applied to $juce"
    for file in $(patched_files "$mend"); do
      file=$(located "$file")
      tr -d '\r' <"$juce/$file" | cmp -s - "$work/mended/$file" && fail "$mend: $file is unchanged"
    done
  done
  echo "ok: every mend applies to $juce"
else
  fail "the mends do not apply to $juce: $(grep -m 3 . "$work/all.log" | tr '\n' ' ')"
fi

for mend in $mends; do
  # The framework moved on where the mend works: the first line the patch
  # keeps as context is gone, so the configure step must stop and name it.
  make_framework "$work/framework"
  file=$(located "$(patched_files "$mend" | head -n 1)")
  without_first_context "$mend" "$file" >"$work/framework/$file"
  expect_stop "a framework that changed where it works" "$mend" \
    "The framework mend $mend \(patches/juce/$mend.patch\) does not apply"

  # The framework has the change already: the mend is left out, the rest applies.
  make_framework "$work/framework"
  for file in $(patched_files "$mend"); do
    file=$(located "$file")
    tr -d '\r' <"$juce/$file" >"$work/framework/$file.lf" && mv "$work/framework/$file.lf" "$work/framework/$file"
  done
  patch_for_framework "$mend" | patch --batch --silent -p1 -d "$work/framework" \
    || { fail "$mend: cannot make a framework that has it"; continue; }
  if prepare "$work/framework" "$work/present.log" \
     && grep -q "Framework mend left out, the framework already has it: $mend\$" "$work/present.log"; then
    echo "ok: $mend: left out when the framework already has it"
  else
    fail "$mend: not recognised as already present: $(grep -m 3 . "$work/present.log" | tr '\n' ' ')"
  fi

  # The framework moved the mend's files to another module's folder, as
  # JUCE 8.0.12 moved the LV2 helpers to juce_audio_processors_headless:
  # the mend applies there, and the configure step says where.
  make_framework "$work/framework"
  problems=()
  for file in $(patched_files "$mend"); do
    where=$(located "$file")
    moved=$(echo "$where" | sed 's|^modules/\([^/]*\)/|modules/\1_moved/|')
    mkdir -p "$work/framework/$(dirname "$moved")"
    mv "$work/framework/$where" "$work/framework/$moved"
  done
  if prepare "$work/framework" "$work/moved.log"; then
    grep -q "Framework mend applied: $mend\$" "$work/moved.log" || problems+=("not applied")
    for file in $(patched_files "$mend"); do
      where=$(located "$file")
      moved=$(echo "$where" | sed 's|^modules/\([^/]*\)/|modules/\1_moved/|')
      grep -qF "Framework mend $mend: $file is at $moved in this framework" "$work/moved.log" \
        || problems+=("the move of $file not reported")
      tr -d '\r' <"$juce/$where" | cmp -s - "$work/mended/$moved" && problems+=("$moved unchanged")
      [ -e "$work/mended/$where" ] && problems+=("$where made anew")
    done
    if ((${#problems[@]} == 0)); then
      ok "$mend: applies where the framework moved its files, and the configure step says where"
    else
      fail "$mend: with its files moved: ${problems[*]}"
    fi
  else
    fail "$mend: its files moved, the configure step stopped: $(grep -m 3 . "$work/moved.log" | tr '\n' ' ')"
  fi
done

# A moved file is found by its name alone; the text must still match, and
# the name must lead to one file. Shown on the first mend's first file.
mend=$(echo "$mends" | head -n 1)
file=$(patched_files "$mend" | head -n 1)
where=$(located "$file")
elsewhere=$(echo "$where" | sed 's|^modules/\([^/]*\)/|modules/\1_moved/|')
twice=$(echo "$where" | sed 's|^modules/\([^/]*\)/|modules/\1_copy/|')
# what the framework does with the file | pattern the stop names the mend with
cases=(
  "moved and changed where the mend works|The framework mend $mend \(patches/juce/$mend.patch\) does not apply"
  "moved to two places|The framework mend $mend \(patches/juce/$mend.patch\) changes $file, .* 2 files under modules/ have its name"
  "gone|The framework mend $mend \(patches/juce/$mend.patch\) changes $file, which .* has neither there nor anywhere else under modules/"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what pattern <<<"$entry"
  make_framework "$work/framework"
  mkdir -p "$work/framework/$(dirname "$elsewhere")" "$work/framework/$(dirname "$twice")"
  case $what in
    moved\ and\ changed*) without_first_context "$mend" "$where" >"$work/framework/$elsewhere" ;;
    moved\ to\ two*) cp "$juce/$where" "$work/framework/$elsewhere" && cp "$juce/$where" "$work/framework/$twice" ;;
  esac
  rm "$work/framework/$where"
  expect_stop "its file $what" "$mend" "$pattern"
done

[ "$failures" -eq 0 ]
