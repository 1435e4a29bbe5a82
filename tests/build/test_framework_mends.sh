#!/usr/bin/env bash
# The framework mends (patches/juce) are applied as the configure step does
# it (cmake/MendedJuce.cmake in script mode) to small stand-ins for the
# framework: the files the mends change, taken from the real tree, with a
# one-line CMakeLists.txt for the rest. Each mend must apply to the real
# files, stop the step with its own name when its place in the framework
# has changed, and be left out when the framework already has its change.
# Usage: test_framework_mends.sh REPO_DIR JUCE_SOURCE_DIR
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 REPO_DIR JUCE_SOURCE_DIR" >&2; exit 2; }
repo=$1 juce=$2
script="$repo/cmake/MendedJuce.cmake"
mends=$(sed -n '/^set(QS_JUCE_MENDS$/,/)$/s/^ *\([a-z0-9-]*\))\{0,1\}$/\1/p' "$script")
[ -n "$mends" ] || { echo "FAIL: no mends listed in $script"; exit 1; }

work=$(mktemp -d -t qs-mends.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"

patched_files() { sed -n 's|^+++ b/\([^\t]*\).*|\1|p' "$repo/patches/juce/$1.patch"; }

# A stand-in framework at $1 holding every file a mend changes.
make_framework() {
  local dir=$1 mend file
  rm -rf "$dir"
  mkdir -p "$dir/modules" "$dir/extras/Build"
  echo "project(JUCE VERSION 8.0.0)" >"$dir/CMakeLists.txt"
  for mend in $mends; do
    for file in $(patched_files "$mend"); do
      mkdir -p "$dir/$(dirname "$file")"
      cp "$juce/$file" "$dir/$file"
    done
  done
}

# CMake folds its messages; the log keeps them on one line each for grep.
prepare() { # prepare FRAMEWORK LOG
  cmake -DJUCE_SOURCE_DIR="$1" -DQS_MENDED_JUCE_DIR="$work/mended" -P "$script" >"$2.raw" 2>&1
  local status=$?
  sed -e ':a' -e 'N' -e '$!ba' -e 's/\n  */ /g' "$2.raw" >"$2"
  return $status
}

# Every mend applies to the framework the build uses, and changes what it names.
make_framework "$work/framework"
if prepare "$work/framework" "$work/all.log"; then
  for mend in $mends; do
    grep -q "Framework mend applied: $mend\$" "$work/all.log" || fail "$mend: not applied to $juce"
    for file in $(patched_files "$mend"); do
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
  file=$(patched_files "$mend" | head -n 1)
  context=$(sed -n '/^@@/,$p' "$repo/patches/juce/$mend.patch" | grep -m 1 '^ .*[A-Za-z]' | cut -c2-)
  grep -vxF -- "$context" <(tr -d '\r' <"$juce/$file") >"$work/framework/$file"
  if prepare "$work/framework" "$work/moved.log"; then
    fail "$mend: the configure step went on although the framework's $file changed"
  elif grep -q "The framework mend $mend (patches/juce/$mend.patch) does not apply" "$work/moved.log"; then
    echo "ok: $mend: a framework that changed where it works stops the configure step, naming it"
  else
    fail "$mend: the configure step stopped without naming the mend: $(grep -m 3 . "$work/moved.log" | tr '\n' ' ')"
  fi

  # The framework has the change already: the mend is left out, the rest applies.
  make_framework "$work/framework"
  for file in $(patched_files "$mend"); do
    tr -d '\r' <"$juce/$file" >"$work/framework/$file.lf" && mv "$work/framework/$file.lf" "$work/framework/$file"
  done
  patch --batch --silent -p1 -d "$work/framework" -i "$repo/patches/juce/$mend.patch" \
    || { fail "$mend: cannot make a framework that has it"; continue; }
  if prepare "$work/framework" "$work/present.log" \
     && grep -q "Framework mend left out, the framework already has it: $mend\$" "$work/present.log"; then
    echo "ok: $mend: left out when the framework already has it"
  else
    fail "$mend: not recognised as already present: $(grep -m 3 . "$work/present.log" | tr '\n' ' ')"
  fi
done

[ "$failures" -eq 0 ]
