#!/usr/bin/env bash
# The standalone application takes the desktop's scale however the desktop
# says it, each way on a private display of its own with a window manager:
# GNOME's scaling-factor (gsettings), XSETTINGS' Gdk/WindowScalingFactor and
# Xft/DPI (xsettingsd), Xft.dpi among the X resources (xrdb), GDK_SCALE and
# the monitor's resolution, and where two disagree, the one the README says
# wins. At each scale the window is that many times its 1x size, the editor
# is drawn with that many times the pixels (not pixel-doubled), and the
# about box is that many times the 1x box.
# Usage: test_desktop_scale.sh STANDALONE_BINARY
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 STANDALONE_BINARY" >&2; exit 2; }
app=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helpers/checks.sh"
need_commands Xvfb openbox xdotool xprop import xrdb xsettingsd gsettings dbus-run-session
need_python_modules numpy PIL
skip_if_missing
# shellcheck source=tests/standalone/desktop.sh
. "$here/desktop.sh"
probe=(/usr/bin/python3 "$here/scale_probe.py")

pid="" settings_daemon=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  [ -n "$settings_daemon" ] && kill "$settings_daemon" 2>/dev/null
  stop_desktop
  rm -rf "${work:-}"
}
trap cleanup EXIT

# Room for the 2x window (644x1356) and its about box.
screen=1920x1600
isolate_from_caller
# Each case starts a desktop anew; the window functions want one to exist.
start_desktop openbox "$screen" || exit 1
# shellcheck source=tests/standalone/app_window.sh
. "$here/app_window.sh" || exit 1

# What the desktop says, before the application starts.
say_gnome() { HOME="$home" dbus-run-session -- gsettings set org.gnome.desktop.interface scaling-factor "$1" 2>/dev/null; }
say_xsettings() { # say_xsettings "NAME VALUE"...: a settings daemon publishing these
  printf '%s\n' "$@" >"$work/xsettingsd.conf"
  xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
  settings_daemon=$!
  for _ in $(seq 100); do
    grep -q "Took ownership" "$work/xsettingsd.log" && return 0
    sleep 0.1
  done
  echo "FAIL: xsettingsd did not start: $(cat "$work/xsettingsd.log")"
  return 1
}
say_xrdb() { echo "$1" | xrdb -merge; }

# The window of process PID with the application's title other than WINDOW:
# the about box, which has the same title.
other_window() { # other_window PID WINDOW
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
    [ "$id" != "$2" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "Quorvel Sillow" ] && { echo "$id"; return 0; }
  done
  return 1
}

# A window's size, once it has stayed the same for half a second (up to 10 s).
settled_size() { # settled_size WINDOW
  local last="" now same=0
  for _ in $(seq 40); do
    now=$(window_size "$1" 2>/dev/null || true)
    if [ -n "$now" ] && [ "$now" = "$last" ]; then same=$((same + 1)); [ "$same" -ge 2 ] && break; else same=0; fi
    last=$now
    sleep 0.25
  done
  echo "$last"
}

times() { echo "$(($2 * ${1%x*}))x$(($2 * ${1#*x}))"; } # times WIDTHxHEIGHT FACTOR
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

whole="322x678"
about_at_1x=""

# label | Xvfb options | what the desktop says (commands, ';' between) | environment | expected scale
# The first case is the 1x the others are measured against.
cases=(
  "nothing said||||1"
  "GNOME scaling-factor 2 (gsettings)||say_gnome 2||2"
  "XSETTINGS Gdk/WindowScalingFactor 2 (xsettingsd)||say_xsettings 'Gdk/WindowScalingFactor 2'||2"
  "XSETTINGS Xft/DPI 192 (xsettingsd)||say_xsettings 'Xft/DPI 196608'||2"
  "Xft.dpi 192 in the X resources (xrdb)||say_xrdb 'Xft.dpi: 192'||2"
  "GDK_SCALE=2|||GDK_SCALE=2|2"
  "a monitor of 192 dpi, GNOME's scaling-factor left at 0|-dpi 192|||2"
  "Xfce's way: XSETTINGS factor 1 beside Xft/DPI 192||say_xsettings 'Gdk/WindowScalingFactor 1' 'Xft/DPI 196608'||2"
  "GDK_SCALE=1 over Xft.dpi 192||say_xrdb 'Xft.dpi: 192'|GDK_SCALE=1|1"
  "GNOME scaling-factor 1 on a monitor of 192 dpi|-dpi 192|say_gnome 1||1"
  "Xft.dpi 96 on a monitor of 192 dpi|-dpi 192|say_xrdb 'Xft.dpi: 96'||1"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r label xvfb_options says environment scale <<<"$entry"
  # shellcheck disable=SC2086 # the options are words by design
  start_desktop openbox "$screen" $xvfb_options || exit 1
  rm -rf "${work:-}"
  new_scratch_home
  [ -z "$says" ] || eval "$says" || { fail "$label: the desktop could not be told"; continue; }

  # shellcheck disable=SC2086 # the environment is words by design
  env HOME="$home" $environment "$app" >"$work/app.log" 2>&1 &
  pid=$!
  window=$(wait_for_main_window "$pid") || { fail "$label: no window appeared"; cat "$work/app.log"; exit 1; }
  size=$(settled_size "$window")
  check "$label: the window is $(times "$whole" "$scale") ($size)" test "$size" = "$(times "$whole" "$scale")"

  import -window "$window" "$work/window.png"
  seen=$("${probe[@]}" window "$work/window.png" "$scale")
  echo "  screenshot of the window: $(field size <<<"$seen")"
  if [ "$scale" -ge 2 ]; then
    # The panel's text and knobs alone give thousands; pixel-doubled, none.
    check "$label: the editor is drawn with ${scale}x the pixels, not pixel-doubled ($seen)" \
      test "$(field non_uniform_blocks <<<"$seen")" -gt 4000
  fi

  # The about box: "?" sits 30 pixels right of the editor's left edge and
  # 24 above its bottom, inside the window's one-pixel border.
  xdotool mousemove --window "$window" $((31 * scale)) $(($(window_size "$window" | cut -dx -f2) - 25 * scale)) click 1
  about=""
  for _ in $(seq 50); do about=$(other_window "$pid" "$window") && break; sleep 0.1; done
  if [ -z "$about" ]; then
    fail "$label: the about box did not open"
  else
    about_size=$(settled_size "$about")
    [ -n "$about_at_1x" ] || about_at_1x=$about_size
    check "$label: the about box is $(times "$about_at_1x" "$scale") ($about_size)" \
      test "$about_size" = "$(times "$about_at_1x" "$scale")"
  fi

  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  pid=""
  if [ -n "$settings_daemon" ]; then kill "$settings_daemon" 2>/dev/null; wait "$settings_daemon" 2>/dev/null || true; fi
  settings_daemon=""
done

[ "$failures" -eq 0 ]
