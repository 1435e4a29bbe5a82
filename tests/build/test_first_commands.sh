#!/usr/bin/env bash
# The scripts a newcomer runs first, on a bare Debian 12: only the packages
# every Debian has (priority required, or essential) are there, so nothing
# that scripts/setup installs may be needed before it has run. Checked in a
# mount namespace whose /usr/bin holds only those packages' programs, with
# dpkg-query answering that nothing is installed and apt-get recording what
# it is asked: every first command must get as far as asking apt-get to
# install. Then scripts/build on a build configured before a purpose's
# packages were there: asked for a target the build lacks, it configures
# again.
# Usage: test_first_commands.sh REPO_DIR    (needs root for the namespace)
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 REPO_DIR" >&2; exit 2; }
repo=$(cd "$1" && pwd)
. "$repo/tests/helpers/checks.sh"

if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace here (run as root)"
  exit 77
fi

work=$(mktemp -d -t qs-first-commands.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A copy of the scripts, so that setup's log lands in the copy's .cache.
mkdir -p "$work/repo"
cp -a "$repo/scripts" "$repo/CMakePresets.json" "$work/repo/"

# The programs of a minimal Debian: what its required and essential
# packages put in the program folders.
mkdir -p "$work/bin"
dpkg-query -W -f='${Package}:${Architecture} ${Priority} ${Essential}\n' \
  | awk '$2 == "required" || $3 == "yes" { print $1 }' \
  | xargs dpkg -L 2>/dev/null \
  | grep -E '^/(usr/)?s?bin/[^/]+$' | sort -u \
  | xargs cp -a -t "$work/bin" 2>/dev/null
# And the alternatives' names for them (awk for mawk), which their
# maintainer scripts make.
for link in /usr/bin/* /usr/sbin/*; do
  [ -L "$link" ] && [ ! -e "$work/bin/${link##*/}" ] || continue
  target=$(readlink -f "$link")
  [ "${target%/*}" = /usr/bin ] || [ "${target%/*}" = /usr/sbin ] || continue
  [ -e "$work/bin/${target##*/}" ] && cp -a "$link" "$work/bin/"
done
# Nothing is installed yet, and apt-get only records what it is asked.
rm -f "$work/bin/dpkg-query" "$work/bin/apt-get"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >> "%s"\nexit 1\n' "$work/apt-get.log" > "$work/bin/apt-get"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
check "a minimal Debian has no Python" test ! -e "$work/bin/python3"

for script in run test benchmark package; do
  rm -f "$work/apt-get.log"
  unshare --mount --propagation private bash -c '
    mount -t tmpfs none /usr/bin && "$0"/cp -a "$0"/. /usr/bin/ &&
    if [ ! -L /usr/sbin ]; then mount -t tmpfs none /usr/sbin; fi &&
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$1" "$2"' \
    "$work/bin" "$work" "$work/repo/scripts/$script" > "$work/$script.out" 2>&1
  sed 's/^/    /' "$work/$script.out"
  check "scripts/$script gets as far as installing packages" \
    grep -q '^install ' "$work/apt-get.log"
  check "scripts/$script needs nothing before that" \
    bash -c '! grep -qiE "not found|no such file|permission denied" "$0"' "$work/$script.out"
done

# scripts/build on a build that lacks a target: cmake stands in and records.
fake_build="$work/build"
mkdir -p "$fake_build" "$work/fakebin"
touch "$fake_build/CMakeCache.txt"
printf 'build quorvel-sillow-render: phony\n' > "$fake_build/build.ninja"
printf '#!/bin/sh\necho "$*" >> "%s"\n' "$work/cmake.log" > "$work/fakebin/cmake"
chmod +x "$work/fakebin/cmake"
build_with() { rm -f "$work/cmake.log"; QS_BUILD_DIR="$fake_build" PATH="$work/fakebin:$PATH" "$work/repo/scripts/build" "$@"; }
build_with quorvel-sillow-render
check "a target the build has builds without configuring again" \
  bash -c '! grep -q -- "-B" "$0"' "$work/cmake.log"
build_with quorvel-sillow-render renderer_benchmarks
check "a target the build lacks configures it again first" \
  bash -c 'head -n 1 "$0" | grep -q -- "-S .* -B $1" && grep -q -- "--target renderer_benchmarks" "$0"' "$work/cmake.log" "$fake_build"

[ "$failures" -eq 0 ]
