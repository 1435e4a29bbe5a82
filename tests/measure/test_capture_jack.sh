#!/usr/bin/env bash
# `quorvel-sillow-measure capture` on a real audio server: a private JACK
# server with its dummy driver, the standalone application (without a
# window) as the recorder at a known setting, and jack_level_stage, a
# stand-in of the tests' own that plays back too loud, too soft, misses a
# deadline or goes away. What capture gives back from the standalone must
# be its response as closely as extract's is from the virtual recorder
# (measure_tests: -40 dB of energy error at most), played and recorded at
# once and recorded from a replay; every refusal and every stop must leave
# nothing behind.
# Usage: test_capture_jack.sh MEASURE STANDALONE LEVEL_STAGE JACK_PLAY_RECORD
# Exits 77 (skipped) when jackd is not installed.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 MEASURE STANDALONE LEVEL_STAGE JACK_PLAY_RECORD" >&2; exit 2; }
measure=$1 app=$2 stage=$3 player=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/helpers/checks.sh
. "$here/../helpers/checks.sh"
# shellcheck source=tests/helpers/jack_server.sh
. "$here/../helpers/jack_server.sh"
need_commands jackd jack_lsp
need_python_modules numpy soundfile
skip_if_missing
need_environment PYTHONPATH QS_PARAMETER_TABLE
need_built "quorvel-sillow-measure, the standalone and the JACK test clients" "$measure" "$app" "$stage" "$player"

compare=(/usr/bin/python3 "$here/../../tools/measure/compare_takes.py")
responses="$here/../../resources/impulse_responses"
# RAW at the tape level of the fourth working point: the plug-in plays that
# file as it is. At 96 kHz, the file's own rate, nothing is resampled.
known="$responses/per528_04_m10p56dB_take05_1000ms.wav"
rate=96000
period=1024
short=(--length 2 --repeats 1)
app_ins="Quorvel Sillow:in_[12]" app_outs="Quorvel Sillow:out_[12]"
stage_ins="level-stage:in_[12]" stage_outs="level-stage:out_[12]"

work=$(mktemp -d)
app_pid="" stage_pid="" capture_pid=""
cleanup() {
  for process in "$capture_pid" "$stage_pid" "$app_pid"; do
    [ -n "$process" ] && kill -9 "$process" 2>/dev/null
  done
  stop_jack_server
  rm -rf "$work"
}
trap cleanup EXIT

# --- no server at all ---------------------------------------------------------
status=0
JACK_DEFAULT_SERVER="quorvel-sillow-none-$$" JACK_NO_START_SERVER=1 \
  "$measure" capture --system JACK --out "$work/none" >"$work/none.log" 2>&1 || status=$?
check "without a JACK server, capture says so and exits with 1 ($(tail -n 1 "$work/none.log"))" \
  bash -c '[ "$0" -eq 1 ] && grep -q "no JACK server answers (server quorvel-sillow-none-" "$1"' "$status" "$work/none.log"

start_private_jack_server "$rate" "$period" "$work/jackd.log" || exit 1

# The standalone, with the settings file a user would have after choosing
# the JACK device: both channels on, the input unmuted.
home="$work/home"
mkdir -p "$home/.config"
/usr/bin/python3 -m hostkit.state write "$home/.config/Quorvel Sillow.settings" \
  inputGain=0 outputGain=0 tapeType=0 mode=0 tapeLevel=-10.56 \
  --value shouldMuteInput=0 --audio-setup deviceType=JACK \
  --audio-setup audioInputDeviceName=system --audio-setup audioOutputDeviceName=system \
  --audio-setup audioDeviceRate=$rate --audio-setup audioDeviceBufferSize=$period \
  --audio-setup audioDeviceInChans=11 --audio-setup audioDeviceOutChans=11
env -u DISPLAY HOME="$home" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_jack_port "Quorvel Sillow:out_2" || { echo "FAIL: the standalone did not come up on JACK"; cat "$work/app.log"; exit 1; }

start_stage() { # start_stage [OPTIONS]: the stand-in, with the gain and noise given
  "$stage" "$@" >"$work/stage.log" 2>&1 &
  stage_pid=$!
  wait_for_jack_port "level-stage:out_2" || { echo "FAIL: the stand-in did not come up"; cat "$work/stage.log"; exit 1; }
}
stop_stage() {
  kill "$stage_pid" 2>/dev/null
  wait "$stage_pid" 2>/dev/null
  stage_pid=""
}

# The dummy driver reports an xrun whenever it wakes a little late, which
# the synchronous server makes harmless here and capture rightly refuses;
# a take refused for that is made again, twice at most. Sets $status.
capture_taking_xruns_again() { # capture_taking_xruns_again LOG ARGUMENTS...
  local log=$1
  shift
  for _ in 1 2 3; do
    status=0
    "$measure" capture "$@" >"$log" 2>&1 || status=$?
    grep -q "xrun(s) (audio dropped)" "$log" || return 0
    echo "note: $(tail -n 1 "$log" | cut -c1-80)...: measuring again"
  done
}

# Both channels' energy error against the known response, within -40 dB.
matches_known() { # matches_known TAKE
  "${compare[@]}" "$1" "$known" >"$work/compare.log" || return 1
  sed 's/^/    /' "$work/compare.log"
  awk '/energy error/ { seen++; if ($4 + 0 >= -40) bad = 1 } END { exit !(seen == 2 && !bad) }' "$work/compare.log"
}

# What the report says the tone came back at, on the left.
tone_back() { sed -n 's/^reference tone back on .* (left): \(-*[0-9.]*\) dBFS.*/\1/p' "$1"; }

# --- played and recorded at once -----------------------------------------------
capture_taking_xruns_again "$work/played.log" --play-to "$app_ins" --record-from "Quorvel Sillow:out_1" \
  --record-from "Quorvel Sillow:out_2" "${short[@]}" --level -10 --keep-take "$work/take.wav" --out "$work/played"
sed 's/^/    /' "$work/played.log"
check "capture through the standalone succeeds (exit $status)" test "$status" -eq 0
written=("$work"/played/per528_*_take01_1000ms.wav)
check "capture gives back the standalone's response" matches_known "${written[0]}"
tape_level=$(sed -n 's/^tape level \(-*[0-9.]*\) dB.*/\1/p' "$work/played.log")
check "the tone's level before the sweeps ($(tone_back "$work/played.log") dBFS) is --level plus the tape level the take gives (${tape_level:-none} dB)" \
  awk -v tone="$(tone_back "$work/played.log")" -v tape="$tape_level" 'BEGIN { d = tone - (-10 + tape); exit !(tone != "" && tape != "" && d < 0.1 && d > -0.1) }'
check "the take is kept, stereo at the server's rate" \
  /usr/bin/python3 -c 'import soundfile, sys; i = soundfile.info(sys.argv[1]); sys.exit(not (i.channels == 2 and i.samplerate == int(sys.argv[2]) and i.duration > 10))' \
  "$work/take.wav" "$rate"

# --- recorded from a replay ------------------------------------------------------
# What a two-head machine does: the signal from the sweep file, played into
# the standalone later by another program, while capture only records.
"$measure" sweep "${short[@]}" "$work/sweep.wav" 2>/dev/null
/usr/bin/python3 -c 'import soundfile, sys; d, r = soundfile.read(sys.argv[1]); soundfile.write(sys.argv[2], d[:, 0], r, subtype="FLOAT")' \
  "$work/sweep.wav" "$work/sweep-mono.wav"
for _ in 1 2 3; do
  rm -rf "$work/replayed"
  status=0
  "$measure" capture --record-only --sent "$work/sweep.wav" --record-from "$app_outs" --wait 20 --out "$work/replayed" \
    >"$work/replayed.log" 2>&1 &
  capture_pid=$!
  for _ in $(seq 200); do grep -q "waiting for the replay" "$work/replayed.log" && break; sleep 0.05; done
  "$player" -c 2 -s 0.5 -t 60 "Quorvel Sillow" "$work/sweep-mono.wav" "$work/replay-played.wav" 2>"$work/player.log"
  wait "$capture_pid" || status=$?
  capture_pid=""
  grep -q "xrun(s) (audio dropped)" "$work/replayed.log" || break
  echo "note: the server reported an xrun during the replay: replaying again"
done
sed 's/^/    /' "$work/replayed.log"
check "capture --record-only records the replay (exit $status)" test "$status" -eq 0
written=("$work"/replayed/per528_*_take01_1000ms.wav)
check "capture --record-only gives back the standalone's response" matches_known "${written[0]}"

# --- refused before the sweeps ---------------------------------------------------
# Each: the stand-in's options (- for none), the arguments (split at ";"),
# the exit code, and what the one line on stderr says.
refusals=(
  "-|--play-to;nosuch:in_1|1|--play-to: no JACK port to play to is 'nosuch:in_1' or matches it (ports to play to: system:playback_1"
  "-|--play-to;Quorvel Sillow:out_1|1|--play-to: Quorvel Sillow:out_1 is a port to record from, not to play to"
  "-|--record-from;Quorvel Sillow:out_1|1|--record-from names 1 port(s) (Quorvel Sillow:out_1); it takes 2"
  "-|--record-from;([|2|--record-from: '([' is neither a JACK port nor a regular expression"
  "-|--play-to;$app_ins;--record-from;system:capture_[12]|1|no reference tone came back on system:capture_1 or system:capture_2"
  "-g 20|--play-to;$stage_ins;--record-from;$stage_outs|1|the input clipped on level-stage:out_1 at 0.5"
  "-g -30 -N -62|--play-to;$stage_ins;--record-from;$stage_outs|1|dB above the noise (-62"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r stage_options arguments code message <<<"$refusal"
  IFS=';' read -r -a argv <<<"$arguments"
  [ "$stage_options" = "-" ] || start_stage $stage_options
  rm -rf "$work/refused"
  mkdir "$work/refused"
  capture_taking_xruns_again "$work/refused.log" "${argv[@]}" "${short[@]}" --keep-take "$work/refused/take.wav" \
    --out "$work/refused/out"
  [ "$stage_options" = "-" ] || stop_stage
  error=$(grep '^quorvel-sillow-measure: ' "$work/refused.log")
  check "refused, ${arguments//;/ }: exit $status, '${error:0:150}'" \
    bash -c '[ "$0" -eq "$1" ] && [ "$(grep -c "^quorvel-sillow-measure: " "$3")" -eq 1 ] && grep -qF -- "$2" "$3"' \
    "$status" "$code" "$message" "$work/refused.log"
  check "refused, ${arguments//;/ }: nothing left ($(ls -A "$work/refused" | tr '\n' ' '))" test -z "$(ls -A "$work/refused")"
done

# --- refused or stopped during the take -------------------------------------------
# start_capture LOG ARGUMENTS...: in the background, into $work/stopped,
# until its report shows the tone's level: the sweeps are under way.
start_capture() {
  local log=$1
  shift
  rm -rf "$work/stopped"
  mkdir "$work/stopped"
  "$measure" capture "$@" "${short[@]}" --keep-take "$work/stopped/take.wav" --out "$work/stopped/out" >"$log" 2>&1 &
  capture_pid=$!
  for _ in $(seq 200); do
    grep -q "^reference tone back on .* (right)" "$log" && return 0
    kill -0 "$capture_pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "capture $*: the take did not get under way: $(tail -n 1 "$log")"
  return 1
}
end_of_capture() {
  status=0
  wait "$capture_pid" || status=$?
  capture_pid=""
}

start_stage -g 0
if start_capture "$work/xrun.log" --play-to "$stage_ins" --record-from "$stage_outs"; then
  kill -USR1 "$stage_pid"
  end_of_capture
  check "a stand-in that misses its deadline: the take is refused for the xrun (exit $status)" \
    bash -c '[ "$0" -eq 1 ] && grep -q "the take had [0-9]* xrun(s) (audio dropped)" "$1"' "$status" "$work/xrun.log"
  check "after the xrun nothing is left" test -z "$(ls -A "$work/stopped")"
fi
if start_capture "$work/gone.log" --play-to "$stage_ins" --record-from "$stage_outs"; then
  stop_stage
  end_of_capture
  check "a stand-in that goes away: capture stops, naming it (exit $status, $(tail -n 1 "$work/gone.log"))" \
    bash -c '[ "$0" -eq 1 ] && grep -q "level-stage:.* went away during the take; nothing was written" "$1"' "$status" "$work/gone.log"
  check "after the stand-in went away nothing is left" test -z "$(ls -A "$work/stopped")"
fi
stop_stage

for signal in INT TERM HUP; do
  if start_capture "$work/signal.log" --play-to "$app_ins" --record-from "$app_outs"; then
    kill -s "$signal" "$capture_pid"
    end_of_capture
    check "SIG$signal during the take: capture dies of it (status $status)" test "$status" -eq $((128 + $(kill -l "$signal")))
    check "SIG$signal during the take: nothing is left ($(ls -A "$work/stopped" | tr '\n' ' '))" test -z "$(ls -A "$work/stopped")"
  fi
done

# --- --force: a level that would be refused ------------------------------------------
start_stage -g -30 -N -62
capture_taking_xruns_again "$work/forced.log" --play-to "$stage_ins" --record-from "$stage_outs" "${short[@]}" --force \
  --out "$work/forced"
stop_stage
check "--force goes on past a refused level and writes the response (exit $status)" \
  bash -c '[ "$0" -eq 0 ] && grep -q "^going on all the same (--force): .* dB above the noise" "$1" && ls "$2"/per528_*.wav >/dev/null' \
  "$status" "$work/forced.log" "$work/forced"

finish "capture on JACK"
