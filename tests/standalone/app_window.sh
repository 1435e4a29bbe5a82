# Shared by the standalone tests (sourced): counting checks, finding the
# application's main window, opening its options menu and quitting it the
# way a user does. Each function takes the process and window it works on
# as arguments and reports failure by its status; sourcing it fails (status
# 1) without an X display or the environment the test command sets, so a
# caller writes `. app_window.sh || exit 1`.

. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (the test command starts Xvfb)"; return 1; }
# The kit's folder and the parameter table, as the test command sets them.
for qs_name in PYTHONPATH QS_PARAMETER_TABLE; do
  [ -n "${!qs_name:-}" ] || { echo "FAIL: $qs_name is not set (the test command sets it)"; return 1; }
done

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

# The visible window of process PID with this exact title (xdotool's --name
# is not applied together with --pid, so titles are compared here).
app_window_named() { # app_window_named PID TITLE
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$2" ] && { echo "$id"; return 0; }
  done
  return 1
}

# A window's size as WIDTHxHEIGHT.
window_size() { xdotool getwindowgeometry "$1" | sed -n 's/ *Geometry: //p'; }

# Waits up to 20 s for the main window of process PID; prints its id.
wait_for_main_window() { # wait_for_main_window PID
  local window
  for _ in $(seq 100); do
    window=$(app_window_named "$1" "Quorvel Sillow" || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 0.2
  done
  return 1
}

# Clicks the options button at the title bar's left end of WINDOW and waits
# up to 5 s for process PID's menu; prints its id. The menu ignores a click
# that comes too soon after it opens, so that moment is waited out too.
open_options_menu() { # open_options_menu PID WINDOW
  local menu
  xdotool mousemove --window "$2" 38 15 click 1
  for _ in $(seq 50); do
    menu=$(app_window_named "$1" menu || true)
    [ -n "$menu" ] && { sleep 0.5; echo "$menu"; return 0; }
    sleep 0.1
  done
  return 1
}

# The framework draws the title bar itself, so the close button is a real
# button at the bar's right end: click it as a user would, and wait up to
# 10 s for process PID (the caller's child) to end.
quit_app() { # quit_app PID WINDOW
  local width
  width=$(window_size "$2" | cut -dx -f1)
  xdotool mousemove --window "$2" $((width - 18)) 13 click 1
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || { wait "$1" || true; return 0; }
    sleep 0.1
  done
  echo "FAIL: the application did not quit after its window was closed"
  return 1
}
