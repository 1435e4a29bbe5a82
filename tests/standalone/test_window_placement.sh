#!/usr/bin/env bash
# The standalone application opens whole and where it belongs, however slow
# the window manager is to take its window over: on a private display with
# a window manager, launched again and again, each time from a new home
# (the window centred on the screen) and then from the home the last launch
# left (the window where the user had moved it). A window manager that is
# busy (the machine under load) once left the window a 2x58 sliver at
# (0,0); here it is held still while the application starts, until the
# application has made its window and a little longer each time, so that
# every request the application sends before showing its window waits for
# it, as under load.
# Usage: test_window_placement.sh STANDALONE_BINARY WINDOW_MANAGER LAUNCHES
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 STANDALONE_BINARY WINDOW_MANAGER LAUNCHES" >&2; exit 2; }
app=$1 window_manager=$2 launches=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helpers/checks.sh"
need_commands Xvfb xdotool xprop "$window_manager"
skip_if_missing
# shellcheck source=tests/standalone/desktop.sh
. "$here/desktop.sh"

pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  stop_desktop
  rm -rf "${work:-}"
}
trap cleanup EXIT

screen_width=1280 screen_height=1024
start_desktop "$window_manager" "${screen_width}x${screen_height}" || exit 1
isolate_from_caller
# shellcheck source=tests/standalone/app_window.sh
. "$here/app_window.sh" || exit 1

# The window of process PID with the application's title, shown or not.
made_window() { # made_window PID
  local id
  for id in $(xdotool search --pid "$1" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "Quorvel Sillow" ] && { echo "$id"; return 0; }
  done
  return 1
}

# A window's place and size as X,Y WIDTHxHEIGHT, once it has stayed the
# same for half a second (up to 10 s).
settled_geometry() { # settled_geometry WINDOW
  local last="" now same=0
  for _ in $(seq 40); do
    now=$(xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/ *Position: \([0-9-]*,[0-9-]*\).*/\1/p; s/ *Geometry: //p' | tr '\n' ' ')
    if [ "$now" = "$last" ]; then same=$((same + 1)); [ "$same" -ge 2 ] && { echo "${now% }"; return 0; }; else same=0; fi
    last=$now
    sleep 0.25
  done
  echo "${last% }"
}

# The window's size at 1x: the editor, the title bar, the notification bar
# of the muted input and a one-pixel border.
whole="322x678"
# Where the framework centres a new window: the screen's centre less half
# the window.
centred="$((screen_width / 2 - 161)),$((screen_height / 2 - 339))"
# How long the window manager stays held once the window exists, in turn.
holds=(0 0.1 0.25 0.5)
placed=0

# launch LABEL HOLD EXPECTED_PLACE: starts the application in $home and
# checks where its window ends up; leaves it running ($pid, $window).
launch() {
  local label=$1 hold=$2 expected=$3 geometry
  pause_window_manager
  HOME="$home" "$app" >>"$work/app.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do made_window "$pid" >/dev/null && break; sleep 0.1; done
  sleep "$hold"
  resume_window_manager
  window=$(wait_for_main_window "$pid") || { fail "$label: no window appeared"; cat "$work/app.log"; exit 1; }
  geometry=$(settled_geometry "$window")
  if [ "$geometry" = "$expected $whole" ]; then
    placed=$((placed + 1))
    ok "$label: $whole at $expected"
  else
    fail "$label: the window is $geometry, expected $whole at $expected"
  fi
}

for i in $(seq "$launches"); do
  hold=${holds[$(((i - 1) / 2 % ${#holds[@]}))]}
  if ((i % 2)); then
    rm -rf "${work:-}"
    new_scratch_home
    launch "launch $i, new home, window manager held ${hold} s more" "$hold" "$centred"
    # Where the user leaves it, different each time and wholly on the
    # screen (the framework moves a window it would restore off the screen
    # back onto it), for the next launch.
    moved_to="$((40 + 13 * i % (screen_width - 400))),$((30 + 7 * i % (screen_height - 740)))"
    xdotool windowmove --sync "$window" "${moved_to%,*}" "${moved_to#*,}" 2>/dev/null || true
    settled_geometry "$window" >/dev/null
  else
    launch "launch $i, the last launch's home, window manager held ${hold} s more" "$hold" "$moved_to"
  fi
  quit_app "$pid" "$window" || exit 1
  pid=""
done

echo "$placed of $launches launches whole and in place under $window_manager"
[ "$failures" -eq 0 ]
