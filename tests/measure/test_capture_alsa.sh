#!/usr/bin/env bash
# `quorvel-sillow-measure capture --record-only` on ALSA, without a sound
# card: the test's ~/.asoundrc makes a device whose capture side reads a
# pipe (ALSA's file plug-in), which alsa_replay_feeder.py fills with a
# two-head recorder's replay - the renderer's output for the sweep file at
# a known setting, running 2 % slow as a tape replayed on another machine
# may. The device is named as ALSA names it; the response capture gives
# back must be the known one as closely as extract's is from the virtual
# recorder (measure_tests: -40 dB of energy error at most).
# Usage: test_capture_alsa.sh MEASURE RENDERER
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 MEASURE RENDERER" >&2; exit 2; }
measure=$1 renderer=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/helpers/checks.sh
. "$here/../helpers/checks.sh"
need_python_modules numpy scipy soundfile
skip_if_missing
need_built "quorvel-sillow-measure and quorvel-sillow-render" "$measure" "$renderer"
python=/usr/bin/python3
known="$here/../../resources/impulse_responses/per528_04_m10p56dB_take05_1000ms.wav"

work=$(mktemp -d)
feeder=""
cleanup() {
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
home="$work/home"
mkdir -p "$home"

# The replay: the signal through the plug-in, 2 % slow, as raw 32-bit float
# stereo (the framework opens ALSA devices in that format first, and the
# file plug-in passes the bytes on as they are).
"$measure" sweep --length 2 --repeats 1 "$work/sweep.wav" 2>/dev/null
"$renderer" --quiet --mode RAW --tape-level -10.56 "$work/sweep.wav" "$work/rendered.wav"
"$python" -c '
import sys
import soundfile
from scipy.signal import resample_poly
audio, rate = soundfile.read(sys.argv[1], dtype="float64", always_2d=True)
resample_poly(audio, 51, 50, axis=0).astype("<f4").tofile(sys.argv[2])
' "$work/rendered.wav" "$work/replay.raw"

mkfifo "$work/replay.pipe"
cat >"$home/.asoundrc" <<EOF
pcm.quorvel_test_recorder {
  type file
  slave.pcm "null"
  format "raw"
  file "/dev/null"
  infile "$work/replay.pipe"
  hint { show on; description "Quorvel Sillow test recorder" }
}
EOF
# No JACK server is found, whatever runs elsewhere on the machine.
export HOME="$home" JACK_DEFAULT_SERVER="quorvel-sillow-none-$$" JACK_NO_START_SERVER=1
unset ALSA_CONFIG_PATH

"$measure" capture --list >"$work/list.log" 2>&1
check "capture --list names the device as ALSA and the framework do" \
  grep -q "^  quorvel_test_recorder: Quorvel Sillow test recorder (records and plays)$" "$work/list.log"

"$python" "$here/alsa_replay_feeder.py" "$work/replay.pipe" "$work/replay.raw" "$work/go" 8 96000 &
feeder=$!
status=0
"$measure" capture --record-only --sent "$work/sweep.wav" --device quorvel_test_recorder --wait 20 --out "$work/out" \
  >"$work/capture.log" 2>&1 &
capture=$!
# The replay starts once the recording is under way, as a user would start it.
for _ in $(seq 200); do grep -q "^waiting for the replay" "$work/capture.log" && break; sleep 0.05; done
touch "$work/go"
wait "$capture" || status=$?
sed 's/^/    /' "$work/capture.log"
check "capture --record-only on ALSA succeeds (exit $status)" test "$status" -eq 0
check "the take ran at 96 kHz, asked of the device" grep -q "^device: ALSA device Quorvel Sillow test recorder, 96000 Hz" "$work/capture.log"
check "the replay's speed is found (-1.96 %)" grep -q "speed error -1.96. %" "$work/capture.log"
written=("$work"/out/per528_*_take01_1000ms.wav)
"$python" "$here/../../tools/measure/compare_takes.py" "${written[0]}" "$known" >"$work/compare.log"
sed 's/^/    /' "$work/compare.log"
check "capture on ALSA gives back the known response" \
  awk '/energy error/ { seen++; if ($4 + 0 >= -40) bad = 1 } END { exit !(seen == 2 && !bad) }' "$work/compare.log"

status=0
"$measure" capture --record-only --sent "$work/sweep.wav" --device nosuch --out "$work/none" >"$work/nosuch.log" 2>&1 || status=$?
check "an ALSA device that is not there: exit $status, $(tail -n 1 "$work/nosuch.log")" \
  bash -c '[ "$0" -eq 1 ] && grep -qF "no ALSA device records as '\''nosuch'\'' (capture --list shows the devices)" "$1"' \
  "$status" "$work/nosuch.log"

finish "capture on ALSA"
