#!/usr/bin/env bash
# Drives the standalone application under X as a user would: its window,
# its settings file, and parameters surviving a quit and a restart.
# Usage: test_standalone.sh STANDALONE_BINARY
set -euo pipefail

app=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/standalone/app_window.sh
. "$here/app_window.sh" || exit 1

home=$(mktemp -d)
trap 'rm -rf "$home"; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null || true' EXIT
settings="$home/.config/Quorvel Sillow.settings"

start_app() {
  HOME="$home" "$app" >"$home/app.log" 2>&1 &
  pid=$!
  window=$(wait_for_main_window "$pid") || { echo "FAIL: no window appeared"; cat "$home/app.log"; exit 1; }
  sleep 1 # let the first frame paint and the audio device settle
}

# --- first start: window, title, fixed size, settings file -------------------
start_app
check "window title is 'Quorvel Sillow'" test "$(xdotool getwindowname "$window")" = "Quorvel Sillow"

# Try to drag the window larger by its bottom-right corner, where the
# framework puts its resizer when a window is resizable.
before=$(window_size "$window")
width=${before%x*}; height=${before#*x}
xdotool mousemove --window "$window" $((width - 3)) $((height - 3)) mousedown 1 \
        mousemove_relative --sync 60 60 mouseup 1
sleep 0.5
after=$(window_size "$window")
check "window cannot be resized by dragging ($before stays $after)" test "$before" = "$after"

quit_app "$pid" "$window" || exit 1
pid=""

check "settings file appears at ~/.config/Quorvel Sillow.settings" test -f "$settings"
check "settings hold the processor state" grep -q 'name="filterState"' "$settings"

# --- parameters survive a quit and a restart --------------------------------
"${state_tool[@]}" write "$settings" inputGain=6.5 outputGain=-3 tapeType=1 mode=0 tapeLevel=-20
start_app
quit_app "$pid" "$window" || exit 1
pid=""
saved=$("${state_tool[@]}" read "$settings" | tr '\n' ' ')
check "restored parameters are saved again on quit ($saved)" \
  test "$saved" = "inputGain=6.5 mode=0 outputGain=-3 tapeLevel=-20 tapeType=1 "

# --- damaged settings never stop the application -----------------------------
# Every parameter there, finite and in its range (the parameter table's).
params_in_range() { "${state_tool[@]}" in-range "$settings"; }

damage() { # damage KIND: writes a damaged settings file
  case "$1" in
    random) head -c 3000 /dev/urandom >"$settings" ;;
    truncated) "${state_tool[@]}" write "$settings" tapeLevel=-20 && head -c 120 "$settings" >"$settings.cut" && mv "$settings.cut" "$settings" ;;
    garbage-state) printf '<?xml version="1.0"?>\n<PROPERTIES><VALUE name="filterState" val="4000.%s"/></PROPERTIES>\n' \
                     "$(head -c 3000 /dev/urandom | base64 -w0 | tr -d '=/')" >"$settings" ;;
    hostile-values) "${state_tool[@]}" write "$settings" inputGain=nan outputGain=1e30 tapeType=inf mode=-5 tapeLevel=abc ;;
  esac
}

for kind in random truncated garbage-state hostile-values; do
  damage "$kind"
  start_app
  quit_app "$pid" "$window" || exit 1
  pid=""
  check "starts and quits with a $kind settings file, parameters sane afterwards" params_in_range
done

# --- a state file loaded through the options menu ------------------------------
# The menu's "Load a saved state..." opens the framework's file chooser in the
# home folder; its file name box takes the name, and Return opens it. The
# item is found from the menu's own corner: JUCE 8.0.6 opens the menu at the
# pointer, later versions under the options button.
load_state_via_menu() { # load_state_via_menu FILE_NAME_IN_HOME
  local menu
  menu=$(open_options_menu "$pid" "$window") || { echo "FAIL: the options menu did not open"; return 1; }
  xdotool mousemove --window "$menu" 87 65 click 1
  local dialog=""
  for _ in $(seq 50); do
    dialog=$(xdotool search --onlyvisible --name '^Load a saved state$' 2>/dev/null | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { echo "FAIL: the file chooser did not open"; return 1; }
  xdotool mousemove --window "$dialog" 310 437 click 1 key ctrl+a type --delay 10 "$1"
  xdotool key Return
  sleep 1
}

rm -f "$settings"
"${state_tool[@]}" state "$home/custom.state" inputGain=-4.5 outputGain=7 tapeType=1 mode=0 tapeLevel=-33.3
head -c 4000 /dev/urandom >"$home/random.state"

start_app
load_state_via_menu custom.state
load_state_via_menu random.state
check "the application survives loading a state file of random bytes" kill -0 "$pid"
quit_app "$pid" "$window" || exit 1
pid=""
saved=$("${state_tool[@]}" read "$settings" | tr '\n' ' ')
check "a state loaded through the menu takes effect, and random bytes change nothing ($saved)" \
  test "$saved" = "inputGain=-4.5 mode=0 outputGain=7 tapeLevel=-33.3 tapeType=1 "

[ "$failures" -eq 0 ]
