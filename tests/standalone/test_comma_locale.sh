#!/usr/bin/env bash
# The standalone application in a desktop locale with a decimal comma: the
# parameters in its settings file come back exactly after a start and a quit,
# and every number it writes there still uses a decimal point.
# Usage: test_comma_locale.sh STANDALONE_BINARY LOCALE_PRELOAD
# LOCPATH must name a folder holding de_DE.UTF-8 (the test command makes one).
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 STANDALONE_BINARY LOCALE_PRELOAD" >&2; exit 2; }
app=$1
preload=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/standalone/app_window.sh
. "$here/app_window.sh" || exit 1

home=$(mktemp -d)
pid=""
trap 'rm -rf "$home"; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true' EXIT
settings="$home/.config/Quorvel Sillow.settings"
mkdir -p "$home/.config"

values="inputGain=6.5 mode=0 outputGain=-3.25 tapeLevel=-20.4 tapeType=1"
# shellcheck disable=SC2086 # the values are words by design
"${state_tool[@]}" write "$settings" $values

HOME="$home" LC_ALL=de_DE.UTF-8 LD_PRELOAD="$preload" "$app" >"$home/app.log" 2>&1 &
pid=$!
window=$(wait_for_main_window "$pid") || { echo "FAIL: no window appeared"; cat "$home/app.log"; exit 1; }
sleep 1
quit_app "$pid" "$window" || exit 1
pid=""
check "the application ran with a decimal comma ($(grep -m1 locale_from_environment "$home/app.log" || echo 'no report'))" \
  grep -q "decimal point ','" "$home/app.log"
saved=$("${state_tool[@]}" read "$settings" | tr '\n' ' ')
check "every parameter comes back from the settings file ($saved)" test "$saved" = "$values "
check "the numbers in the settings file use decimal points" \
  bash -c "! grep -Eq '=\"-?[0-9]+,[0-9]' \"\$1\"" _ "$settings"

[ "$failures" -eq 0 ]
