#!/usr/bin/env bash
# cmake --install puts the plug-ins where Linux hosts look for them:
# ~/.vst3 and ~/.lv2 for a user install, lib/vst3 and lib/lv2 under a prefix.
# Usage: test_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"
bundles_in() { # bundles_in VST3_DIR LV2_DIR
  test -f "$1/Quorvel Sillow.vst3/Contents/x86_64-linux/Quorvel Sillow.so" &&
  test -f "$2/Quorvel Sillow.lv2/manifest.ttl" &&
  test -f "$2/Quorvel Sillow.lv2/dsp.ttl" &&
  test -f "$2/Quorvel Sillow.lv2/libQuorvel Sillow.so"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check "--prefix installs into lib/vst3 and lib/lv2" bundles_in "$work/prefix/lib/vst3" "$work/prefix/lib/lv2"

mkdir -p "$work/home"
HOME="$work/home" cmake --install "$build" --prefix "$work/home" >/dev/null
check "a user install goes to ~/.vst3 and ~/.lv2" bundles_in "$work/home/.vst3" "$work/home/.lv2"
check "nothing lands in the home folder's lib/" test ! -e "$work/home/lib"

[ "$failures" -eq 0 ]
