#!/usr/bin/env bash
# The standalone application on a real audio server: a private JACK server
# with its dummy driver, our own client feeding the application's input and
# recording its output. Checks the sound against the offline renderer, the
# device and parameters coming back after a restart, and the options
# menu's reset to the default state.
# Usage: test_standalone_jack.sh STANDALONE JACK_PLAY_RECORD RENDERER
# Exits 77 (skipped) when jackd is not installed.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 STANDALONE JACK_PLAY_RECORD RENDERER" >&2; exit 2; }
command -v jackd >/dev/null || { echo "skip: jackd is not installed"; exit 77; }
app=$1
player=$2
renderer=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/standalone/app_window.sh
. "$here/app_window.sh" || exit 1
# shellcheck source=tests/helpers/jack_server.sh
. "$here/../helpers/jack_server.sh"
responses="$here/../../resources/impulse_responses"
signal_tool=(/usr/bin/python3 "$here/jack_signal.py")

rate=48000
period=256
client_name="Quorvel Sillow"

new_scratch_home
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  stop_jack_server
  rm -rf "$work"
}
trap cleanup EXIT

start_private_jack_server "$rate" "$period" "$work/jackd.log" || exit 1

# What a port is connected to, one port a line ("jack_lsp -c" indents them).
connections_of() {
  jack_lsp -c 2>/dev/null | awk -v port="$1" '/^[^ \t]/ { inside = ($0 == port); next } inside { sub(/^[ \t]+/, ""); print }'
}

start_app() {
  HOME="$home" "$app" >>"$work/app.log" 2>&1 &
  pid=$!
  window=$(wait_for_main_window "$pid") || { echo "FAIL: no window appeared"; cat "$work/app.log"; exit 1; }
  for _ in $(seq 100); do
    [ -n "$(connections_of "$client_name:out_2")" ] && break
    sleep 0.1
  done
}

# The written settings route the application's second channels, not its
# first, to the system's second ports.
check_second_channels_routed() {
  check "$1: the application's input is fed by system:capture_2" \
    test "$(connections_of "$client_name:in_2")" = "system:capture_2"
  check "$1: the application's output goes to system:playback_2" \
    test "$(connections_of "$client_name:out_2")" = "system:playback_2"
}

# The options menu ends with "Reset to default state", so the menu's last
# row is that item.
reset_from_options_menu() {
  local geometry width height
  menu=$(open_options_menu "$pid" "$window") || { fail "the options menu did not open"; return 1; }
  geometry=$(window_size "$menu")
  width=${geometry%x*}; height=${geometry#*x}
  xdotool mousemove --window "$menu" $((width / 2)) $((height - 14))
  sleep 0.3
  xdotool click 1
  for _ in $(seq 50); do
    app_window_named "$pid" menu >/dev/null || return 0
    sleep 0.1
  done
  fail "the options menu stayed open"
  return 1
}

# play_and_check WHAT REFERENCE RESPONSE OTHER_REFERENCE
# Plays the signal through the application's second channel (the one the
# settings select) and compares the recording with the offline render.
# The dummy driver reports an xrun whenever it wakes a little late, which
# the synchronous server makes harmless; still, a comparison that fails
# after xruns were reported is measured again, twice at most. A fault in
# the application fails every time.
play_and_check() {
  local what=$1 reference=$2 response=$3 other=$4 status
  for attempt in 1 2 3; do
    status=0
    "$player" -t 30 -s 1.5 -i in_2 -o out_2 "$client_name" "$work/signal.wav" "$work/recording.wav" \
      2>"$work/player.log" || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
      fail "$what: $(tail -n 1 "$work/player.log")"
      return
    fi
    if "${signal_tool[@]}" compare "$work/signal.wav" "$reference" "$work/recording.wav" \
         --period "$period" --response "$responses/$response" --unlike "$other" >"$work/compare.log"; then
      sed -E "s/^(ok|FAIL): /\1: $what: /" "$work/compare.log"; return
    fi
    # For a closer look at a failed comparison: QS_KEEP_RECORDINGS=DIR.
    [ -n "${QS_KEEP_RECORDINGS:-}" ] && cp "$work/recording.wav" "$QS_KEEP_RECORDINGS/${what// /-}-$attempt.wav"
    if [ "$status" -ne 3 ] || [ "$attempt" -eq 3 ]; then break; fi
    echo "note: $what: $(tail -n 1 "$work/player.log"), then $(grep -c '^FAIL' "$work/compare.log") failed check(s): measuring again"
    sed -n "s/^FAIL: /  (failed: /p" "$work/compare.log" | sed 's/$/)/'
  done
  sed -E "s/^(ok|FAIL): /\1: $what: /" "$work/compare.log"
  failures=$((failures + 1))
}

# --- the signal and what the effect should make of it -------------------------
# A state far from the defaults: other response, no compensation, -6 dB out.
custom=(inputGain=0 outputGain=-6 tapeType=0 mode=0 tapeLevel=-5.6)
custom_response=per528_06_m05p63dB_take06_1000ms.wav
default_response=per528_04_m10p56dB_take05_1000ms.wav
"${signal_tool[@]}" make "$work/signal.wav" --rate "$rate"
"$renderer" --quiet --mode RAW --tape-level -5.6 --output -6 "$work/signal.wav" "$work/custom.wav"
"$renderer" --quiet "$work/signal.wav" "$work/default.wav"

# The second channel rather than the first (the framework's default), input
# unmuted (it mutes by default): both must come from this file to work.
"${state_tool[@]}" write "$settings" "${custom[@]}" \
  --value shouldMuteInput=0 \
  --audio-setup deviceType=JACK --audio-setup audioInputDeviceName=system \
  --audio-setup audioOutputDeviceName=system --audio-setup audioDeviceRate=$rate \
  --audio-setup audioDeviceBufferSize=$period \
  --audio-setup audioDeviceInChans=10 --audio-setup audioDeviceOutChans=10

# --- first start: the written settings ---------------------------------------
start_app
check_second_channels_routed "first start"
play_and_check "written state" "$work/custom.wav" "$custom_response" "$work/default.wav"
quit_app "$pid" "$window" || exit 1
pid=""
saved_setup=$("${state_tool[@]}" audio "$settings" | tr '\n' ' ')
for expected in deviceType=JACK audioInputDeviceName=system audioOutputDeviceName=system \
                audioDeviceRate=48000 audioDeviceBufferSize=$period audioDeviceInChans=10 audioDeviceOutChans=10; do
  check "saved audio setup has $expected" grep -qE "(^| )$expected(\.0)?( |$)" <<<"$saved_setup"
done
check "saved settings keep the input unmuted" \
  grep -qE '<VALUE name="shouldMuteInput" val="(0|false)"/>' "$settings"
saved=$("${state_tool[@]}" read "$settings" | tr '\n' ' ')
check "saved parameters are the written ones ($saved)" \
  test "$saved" = "inputGain=0 mode=0 outputGain=-6 tapeLevel=-5.6 tapeType=0 "

# --- second start: everything comes back from the saved file -----------------
start_app
check_second_channels_routed "after a restart"
play_and_check "after restart" "$work/custom.wav" "$custom_response" "$work/default.wav"

# --- the options menu's reset ---------------------------------------------------
if reset_from_options_menu; then
  play_and_check "after reset" "$work/default.wav" "$default_response" "$work/custom.wav"
fi
quit_app "$pid" "$window" || exit 1
pid=""
saved=$("${state_tool[@]}" read "$settings" | tr '\n' ' ')
check "parameters saved after the reset are the defaults ($saved)" \
  test "$saved" = "inputGain=0 mode=1 outputGain=0 tapeLevel=-12 tapeType=0 "
check "the reset keeps the audio device" \
  grep -qE "(^| )audioDeviceInChans=10( |$)" <<<"$("${state_tool[@]}" audio "$settings" | tr '\n' ' ')"

[ "$failures" -eq 0 ]
