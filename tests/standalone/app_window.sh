# Shared by the standalone tests (sourced): counting checks, finding the
# application's main window, opening its options menu and quitting it the
# way a user does. Uses the callers' $pid and $window.

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (the test command starts Xvfb)"; exit 1; }

. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"
# The kit's folder and the parameter table, as the test command sets them.
need_environment PYTHONPATH QS_PARAMETER_TABLE

# Reads and writes the settings file's parameters and device setup, and
# state files.
state_tool=(/usr/bin/python3 -m hostkit.state)

# A scratch folder holding a fresh home, as a new user has: sets $work,
# $home and $settings (the standalone's settings file, not there yet).
new_scratch_home() {
  work=$(mktemp -d)
  home="$work/home"
  settings="$home/.config/Quorvel Sillow.settings"
  mkdir -p "$home/.config"
}

# The application's visible window with this exact title (xdotool's --name
# is not applied together with --pid, so titles are compared here).
app_window_named() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && { echo "$id"; return 0; }
  done
  return 1
}

# A window's size as WIDTHxHEIGHT.
window_size() { xdotool getwindowgeometry "$1" | sed -n 's/ *Geometry: //p'; }

# Waits up to 20 s for the main window; sets $window.
wait_for_main_window() {
  window=""
  for _ in $(seq 100); do
    window=$(app_window_named "Quorvel Sillow" || true)
    [ -n "$window" ] && return 0
    sleep 0.2
  done
  return 1
}

# Clicks the options button at the title bar's left end and waits up to 5 s
# for its menu; sets $menu. The menu ignores a click that comes too soon
# after it opens, so that moment is waited out too.
open_options_menu() {
  menu=""
  xdotool mousemove --window "$window" 38 15 click 1
  for _ in $(seq 50); do
    menu=$(app_window_named menu || true)
    [ -n "$menu" ] && { sleep 0.5; return 0; }
    sleep 0.1
  done
  return 1
}

# The framework draws the title bar itself, so the close button is a real
# button at the bar's right end: click it as a user would.
quit_app() {
  local width
  width=$(window_size "$window" | cut -dx -f1)
  xdotool mousemove --window "$window" $((width - 18)) 13 click 1
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; pid=""; return 0; }
    sleep 0.1
  done
  echo "FAIL: the application did not quit after its window was closed"
  exit 1
}
