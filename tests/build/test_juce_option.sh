#!/usr/bin/env bash
# scripts/test --juce TREE: builds against TREE in a folder named after its
# version and runs ctest there with every other argument; without it, the
# default build as always. Checked on a copy of the scripts, with stand-ins
# for scripts/setup, cmake and ctest that record what they are asked, and
# small stand-ins for JUCE trees, so nothing is built.
# Usage: test_juce_option.sh REPO_DIR
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 REPO_DIR" >&2; exit 2; }
repo=$(cd "$1" && pwd)
. "$repo/tests/helpers/checks.sh"

work=$(mktemp -d -t qs-juce-option.XXXXXX)
trap 'rm -rf "$work"' EXIT

copy="$work/repo"
mkdir -p "$copy"
cp -a "$repo/scripts" "$repo/CMakePresets.json" "$copy/"
printf '#!/bin/sh\nexit 0\n' > "$copy/scripts/setup"

# cmake logs one line a call and, configuring, keeps the tree it was given
# in the cache as the real configure step does; ctest logs its folder and
# its arguments, one a line.
mkdir -p "$work/bin"
cat > "$work/bin/cmake" <<'FAKE'
#!/bin/sh
echo "$*" >> "$QS_FAKE_LOG/cmake.log"
dir= juce=
while [ $# -gt 0 ]; do
  case $1 in
    -B) dir=$2; shift ;;
    -DJUCE_SOURCE_DIR=*) juce=${1#-DJUCE_SOURCE_DIR=} ;;
  esac
  shift
done
[ -n "$dir" ] || exit 0
mkdir -p "$dir"
if [ -n "$juce" ] || [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "JUCE_SOURCE_DIR:PATH=${juce:-default}" > "$dir/CMakeCache.txt"
fi
FAKE
cat > "$work/bin/ctest" <<'FAKE'
#!/bin/sh
{ pwd; printf '%s\n' "$@"; } > "$QS_FAKE_LOG/ctest.log"
env | grep '^QS_\(BUILD_DIR\|JUCE_SOURCE_DIR\)=' > "$QS_FAKE_LOG/ctest.env"
FAKE
chmod +x "$work/bin/cmake" "$work/bin/ctest"

make_tree() { # make_tree DIR VERSION
  mkdir -p "$1"
  printf 'cmake_minimum_required(VERSION 3.22)\n\nproject(JUCE VERSION %s LANGUAGES C CXX)\n' "$2" > "$1/CMakeLists.txt"
}
make_tree "$work/trees/upstream" 8.0.12
make_tree "$work/trees/other copy" 8.0.12
mkdir -p "$work/trees/not-juce"
echo "project(Other VERSION 1.2.3)" > "$work/trees/not-juce/CMakeLists.txt"

# Runs scripts/test from $work/trees with the stand-ins first on PATH and a
# display already there; its output lands in $work/out.
run_test() {
  rm -f "$work/cmake.log" "$work/ctest.log" "$work/ctest.env"
  (cd "$work/trees" &&
    env -u QS_BUILD_DIR -u QS_JUCE_SOURCE_DIR DISPLAY=:99 QS_FAKE_LOG="$work" PATH="$work/bin:$PATH" \
      "$copy/scripts/test" "$@") > "$work/out" 2>&1
}
ctest_saw() { # ctest_saw FOLDER ARGUMENT...: ran in FOLDER with exactly these
  printf '%s\n' "$@" | cmp -s - "$work/ctest.log"
}
configured() { grep -q -- "-B $1\( \|\$\)" "$work/cmake.log"; }
not_configured() { ! configured "$1"; }
configured_nothing() { ! grep -q -- "-B " "$work/cmake.log"; }
ran_nothing() { [ ! -e "$work/cmake.log" ] && [ ! -e "$work/ctest.log" ]; }

run_test -R 'editor|fft' --repeat until-pass:2
check "without --juce: tests the default build with every argument" \
  ctest_saw "$copy/build" --output-on-failure --timeout 600 -R 'editor|fft' --repeat until-pass:2
check "without --juce: configures the default build from the default tree" \
  grep -qx -- "--preset release -S $copy -B $copy/build" "$work/cmake.log"

run_test --juce upstream -R 'a test name with spaces'
check "--juce TREE: a relative TREE is configured by its full path, in build-juce-VERSION" \
  grep -qx -- "--preset release -S $copy -B $copy/build-juce-8.0.12 -DJUCE_SOURCE_DIR=$work/trees/upstream" "$work/cmake.log"
check "--juce TREE: builds that folder" grep -q -- "^--build $copy/build-juce-8.0.12 " "$work/cmake.log"
check "--juce TREE: tests that folder with the other arguments, and not --juce" \
  ctest_saw "$copy/build-juce-8.0.12" --output-on-failure --timeout 600 -R 'a test name with spaces'
check "--juce TREE: the default build is left alone" not_configured "$copy/build"
# Tests that run scripts/build themselves must not build against the tree.
check "--juce TREE: the tests do not inherit the build's folder or tree" test ! -s "$work/ctest.env"

run_test -N --juce="$work/trees/upstream"
check "--juce=TREE after other arguments: the same folder, not configured again" configured_nothing
check "--juce=TREE after other arguments: tests that folder" \
  ctest_saw "$copy/build-juce-8.0.12" --output-on-failure --timeout 600 -N

run_test --juce "other copy"
check "another tree of the same version: the folder is configured again from it" \
  grep -q -- "-B $copy/build-juce-8.0.12 -DJUCE_SOURCE_DIR=$work/trees/other copy\$" "$work/cmake.log"

while IFS='|' read -r what arguments message; do
  eval "set -- $arguments"
  run_test "$@"
  status=$?
  check "$what: stops with status 2 and says why" \
    bash -c '[ "$0" -eq 2 ] && grep -q -- "$1" "$2"' "$status" "$message" "$work/out"
  check "$what: neither builds nor tests" ran_nothing
done <<'CASES'
--juce without a tree|-R x --juce|--juce needs the path of a JUCE tree
--juce with an empty tree|--juce ''|no JUCE tree at ''
a tree that is not there|--juce missing|no JUCE tree at 'missing'
a tree that is not JUCE's|--juce not-juce|not a JUCE tree
CASES

finish "scripts/test --juce"
