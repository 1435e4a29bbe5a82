# Shared by the standalone tests that need a desktop of their own (sourced):
# a private X server with a window manager, so that a test may set the
# desktop's scale or hold the window manager still without touching the
# display the test command started, or another test's.
#
#   start_desktop WM SCREEN [XVFB OPTION...]   openbox, fluxbox or none;
#                                              SCREEN as 1280x1024. Sets DISPLAY.
#   pause_window_manager / resume_window_manager
#   stop_desktop                               (also on exit)

# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

desktop_xvfb_pid="" desktop_wm_pid="" desktop_wm_home="" desktop_wm_log=""

# Safe under set -e: a process that has ended already is no failure.
stop_desktop() {
  if [ -n "$desktop_wm_pid" ]; then
    kill -CONT "$desktop_wm_pid" 2>/dev/null || true
    kill "$desktop_wm_pid" 2>/dev/null || true
    # fluxbox may take its time over SIGTERM.
    for _ in $(seq 20); do kill -0 "$desktop_wm_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$desktop_wm_pid" 2>/dev/null || true
    wait "$desktop_wm_pid" 2>/dev/null || true
  fi
  if [ -n "$desktop_xvfb_pid" ]; then
    kill "$desktop_xvfb_pid" 2>/dev/null || true
    wait "$desktop_xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$desktop_wm_home" "$desktop_wm_log"
  desktop_xvfb_pid="" desktop_wm_pid="" desktop_wm_home="" desktop_wm_log=""
}

start_desktop() { # start_desktop WM SCREEN [XVFB OPTION...]
  local wm=$1 screen=$2 started=0
  shift 2
  stop_desktop
  # Without -noreset the server starts afresh whenever its last client
  # leaves (the first one is start_xvfb's own check): a window manager
  # connecting meanwhile is refused, and the X resources are forgotten.
  start_xvfb "${screen}x24" -noreset "$@" || started=$?
  desktop_xvfb_pid=$qs_xvfb_pid
  ((started == 0)) || { echo "FAIL: Xvfb did not start"; return 1; }
  desktop_wm_log=$(mktemp)

  case "$wm" in
    openbox) openbox --sm-disable >"$desktop_wm_log" 2>&1 & ;;
    fluxbox)
      # A home of its own, where it writes its configuration, and a style
      # without wallpaper: Debian's sets one, and a message pops up when it
      # cannot. The configuration's version keeps fluxbox from replacing it
      # with its defaults.
      desktop_wm_home=$(mktemp -d)
      mkdir "$desktop_wm_home/.fluxbox"
      echo "background: none" >"$desktop_wm_home/.fluxbox/style"
      printf 'session.styleFile: %s\nsession.configVersion: 13\n' "$desktop_wm_home/.fluxbox/style" \
        >"$desktop_wm_home/.fluxbox/init"
      HOME="$desktop_wm_home" fluxbox >"$desktop_wm_log" 2>&1 & ;;
    none) return 0 ;;
    *) echo "FAIL: no window manager called $wm"; return 1 ;;
  esac
  desktop_wm_pid=$!
  # A window manager announces itself on the root window once it manages.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "FAIL: $wm did not start on $DISPLAY: $(head -c 2000 "$desktop_wm_log")"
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
