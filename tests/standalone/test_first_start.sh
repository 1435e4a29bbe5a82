#!/usr/bin/env bash
# The standalone application's true first start: a new user (no settings
# file), no JACK server, one ALSA device. The device must open with one input
# and one output, the input muted with the framework's notification bar
# above the editor, and the panel's badge reading 1CH. Then a restart on
# the same device with the input unmuted and two channels chosen, which
# must show the opposite on every count - so each check is seen to fail on
# a window, a stream or a settings file that is not the first start's.
#
# Containers have no sound card, and ALSA kernel modules need root, so the
# fresh home gets a ~/.asoundrc, as a user's machine may have: its default
# device plays through ALSA's file plug-in into alsa_clock_sink.py (which
# also keeps time, as hardware would) and records from a file holding a
# loud signal, so what reaches the output tells whether the input is muted.
# Usage: test_first_start.sh STANDALONE_BINARY EDITOR_REFERENCE_DIR
# (the editor tests' whole-panel renders for the framework built with)
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 STANDALONE_BINARY EDITOR_REFERENCE_DIR" >&2; exit 2; }
app=$1
references=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/standalone/app_window.sh
. "$here/app_window.sh" || exit 1
probe=(/usr/bin/python3 "$here/first_start_probe.py")

new_scratch_home
pid=""
# The sink's process id while it runs. It ends with its stream, so with the
# application, but only once it has slept off what it took ahead of time.
running_sink() {
  local sink
  sink=$(cat "$work/sink.pid" 2>/dev/null) && grep -qs alsa_clock_sink "/proc/$sink/cmdline" && echo "$sink"
}
cleanup() {
  local sink
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  if sink=$(running_sink); then kill "$sink" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT


# --- the machine: one ALSA device, no JACK server, nothing of the caller's ---
device="Quorvel Sillow test device"
cp "$here/alsa_clock_sink.py" "$work/"
"${probe[@]}" signal "$work/input.raw" 10
cat >"$home/.asoundrc" <<EOF
pcm.!default {
  type asym
  playback.pcm {
    type file
    slave.pcm "null"
    format "wav"
    file "|exec /usr/bin/python3 '$work/alsa_clock_sink.py' '$work/played.wav' '$work/sink.pid'"
  }
  capture.pcm {
    type file
    slave.pcm "null"
    format "wav"
    file "$work/recorded.wav"
    infile "$work/input.raw"
  }
  hint { show on; description "$device" }
}
EOF
# A server name nobody runs: a JACK server elsewhere on the machine stays
# out of it, and none may be started for the application.
export JACK_DEFAULT_SERVER="quorvel-sillow-none-$$" JACK_NO_START_SERVER=1
unset ALSA_CONFIG_PATH XDG_CONFIG_HOME

start_app() {
  for _ in $(seq 50); do running_sink >/dev/null || break; sleep 0.1; done
  rm -f "$work/played.wav" "$work/recorded.wav" "$work/sink.pid"
  HOME="$home" "$app" >>"$work/app.log" 2>&1 &
  pid=$!
  window=$(wait_for_main_window "$pid") || { echo "FAIL: no window appeared"; cat "$work/app.log"; exit 1; }
}

# Waits up to 10 s for a second of played audio: the device is running.
wait_for_stream() {
  local seconds
  for _ in $(seq 100); do
    if [ -f "$work/played.wav" ]; then
      seconds=$("${probe[@]}" stream "$work/played.wav" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
      awk -v s="${seconds:-0}" 'BEGIN { exit !(s >= 1) }' && return 0
    fi
    sleep 0.1
  done
  return 1
}

# Screenshots the window until the editor is found in it (up to 5 s); prints
# what the probe sees there.
look_at_window() {
  local seen=""
  for _ in $(seq 25); do
    xdotool windowraise "$window" 2>/dev/null || true
    import -window "$window" "$work/window.png" 2>/dev/null \
      && seen=$("${probe[@]}" window "$work/window.png" "$references")
    case "$seen" in editor=none*|"") sleep 0.2 ;; *) break ;; esac
  done
  echo "$seen"
}

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; } # field NAME < key=value text

# run_case NAME CHANNELS BAR BADGE OUTPUT SAVED_MUTE SAVED_SETUP
run_case() {
  local name=$1 channels=$2 bar=$3 badge=$4 output=$5 saved_mute=$6 saved_setup=$7
  local seen played recorded seconds peak state

  start_app
  wait_for_stream || { echo "(no second of audio was played within 10 s; the application says:)"; cat "$work/app.log"; }
  played=$("${probe[@]}" stream "$work/played.wav")
  recorded=$("${probe[@]}" stream "$work/recorded.wav")
  check "$name: the device plays $channels channel(s) ($played)" test "$(field channels <<<"$played")" = "$channels"
  check "$name: the device records $channels channel(s) ($recorded)" test "$(field channels <<<"$recorded")" = "$channels"

  seen=$(look_at_window)
  check "$name: notification bar above the editor: $bar ($seen)" test "$(field bar <<<"$seen")" = "$bar"
  check "$name: the badge reads $badge ($seen)" test "$(field badge <<<"$seen")" = "$badge"

  # Everything played so far, against a loud input: muted, not one sample
  # gets through; unmuted, the signal is plainly there.
  played=$("${probe[@]}" stream "$work/played.wav")
  seconds=$(field seconds <<<"$played")
  peak=$(field peak_dbfs <<<"$played")
  case "$output" in
    silent) check "$name: the output is silent though the input is loud ($seconds s, peak $peak dBFS)" \
              awk -v s="$seconds" -v p="$peak" 'BEGIN { exit !(s >= 1 && (p == "-inf" || p < -120)) }' ;;
    signal) check "$name: the input's signal reaches the output ($seconds s, peak $peak dBFS)" \
              awk -v s="$seconds" -v p="$peak" 'BEGIN { exit !(s >= 1 && p != "-inf" && p > -40) }' ;;
  esac

  quit_app "$pid" "$window" || exit 1
  pid=""
  state=$("${probe[@]}" settings "$settings" 2>&1 | tr '\n' ' ')
  check "$name: saved shouldMuteInput=$saved_mute ($state)" \
    test "$(field shouldMuteInput <<<"$state")" = "$saved_mute"
  check "$name: saved audioSetup=$saved_setup" test "$(field audioSetup <<<"$state")" = "$saved_setup"
}

# --- the first start -----------------------------------------------------------
# The framework saves a device only once the user has chosen one, so the
# first start leaves the choice open (an empty audioSetup) and the next
# start takes the default device again.
run_case "first start" 1 yes 1CH silent 1 empty

# --- restarted unmuted, two channels chosen on the same device -----------------
# As a user would set it in the settings dialog: the first start's state
# kept, the input unmuted and the device's two channels both ways.
mapfile -t params < <("${state_tool[@]}" read "$settings")
"${state_tool[@]}" write "$settings" --value shouldMuteInput=0 \
  --audio-setup deviceType=ALSA \
  --audio-setup "audioOutputDeviceName=$device" --audio-setup "audioInputDeviceName=$device" \
  --audio-setup audioDeviceInChans=11 --audio-setup audioDeviceOutChans=11 \
  "${params[@]}"
run_case "unmuted on two channels" 2 no 2CH signal 0 deviceType=ALSA,audioDeviceInChans=11,audioDeviceOutChans=11

[ "$failures" -eq 0 ]
