# Shared by the standalone tests that need a desktop of their own (sourced):
# a private X server with a window manager, so that a test may set the
# desktop's scale or hold the window manager still without touching the
# display the test command started, or another test's.
#
#   start_desktop WM SCREEN [XVFB OPTION...]   openbox, metacity or none;
#                                              SCREEN as 1280x1024. Sets DISPLAY.
#   pause_window_manager / resume_window_manager
#   stop_desktop                               (also on exit)

desktop_xvfb_pid="" desktop_wm_pid=""

stop_desktop() {
  if [ -n "$desktop_wm_pid" ]; then
    kill -CONT "$desktop_wm_pid" 2>/dev/null
    kill "$desktop_wm_pid" 2>/dev/null
    wait "$desktop_wm_pid" 2>/dev/null
  fi
  if [ -n "$desktop_xvfb_pid" ]; then
    kill "$desktop_xvfb_pid" 2>/dev/null
    wait "$desktop_xvfb_pid" 2>/dev/null
  fi
  desktop_xvfb_pid="" desktop_wm_pid=""
}

start_desktop() { # start_desktop WM SCREEN [XVFB OPTION...]
  local wm=$1 screen=$2 number_file number
  shift 2
  stop_desktop
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp "$@" 3>"$number_file" >/dev/null 2>&1 &
  desktop_xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  number=$(head -n 1 "$number_file")
  rm -f "$number_file"
  [ -n "$number" ] || { echo "FAIL: Xvfb did not start"; return 1; }
  export DISPLAY=":$number"

  case "$wm" in
    openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
    metacity) metacity --replace >/dev/null 2>&1 & ;;
    none) return 0 ;;
    *) echo "FAIL: no window manager called $wm"; return 1 ;;
  esac
  desktop_wm_pid=$!
  # A window manager announces itself on the root window once it manages.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "FAIL: $wm did not start on $DISPLAY"
  return 1
}

# A window manager that is busy elsewhere: it takes no request until resumed.
pause_window_manager() { kill -STOP "$desktop_wm_pid"; }
resume_window_manager() { kill -CONT "$desktop_wm_pid"; }

# Nothing of the caller's desktop or audio reaches the application: no
# scale of its own, no settings daemon or session bus, no JACK server.
isolate_from_caller() {
  unset GDK_SCALE GDK_DPI_SCALE XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS GSETTINGS_BACKEND
  export JACK_DEFAULT_SERVER="quorvel-sillow-none-$$" JACK_NO_START_SERVER=1
}
