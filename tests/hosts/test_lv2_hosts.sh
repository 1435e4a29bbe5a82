#!/usr/bin/env bash
# Checks the built LV2 bundle with hosts the project did not write: lilv's
# lv2info, lv2_validate and serdi for the RDF, a small lilv-based offline
# host (compared with the project's renderer) and jalv on a private dummy
# JACK server.
#
#   test_lv2_hosts.sh BUNDLE_DIR RENDERER OFFLINE_HOST FIXTURES_DIR
#
# FIXTURES_DIR holds what release 1.0.0 saved (tests/fixtures/saved-by-1.0.0).
# The environment names the plug-in's URI (QS_LV2_URI), the parameter table
# (QS_PARAMETER_TABLE) and the checks' kit (on PYTHONPATH), as the test
# command sets them.
#
# Prints ok:/FAIL: lines; exits 1 on any failure, 77 when a host program is
# missing, 2 on wrong arguments.
set -uo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 BUNDLE_DIR RENDERER OFFLINE_HOST FIXTURES_DIR" >&2
  exit 2
fi
bundle=$1 renderer=$2 offline_host=$3 fixtures=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helpers/checks.sh"
use_host_checks "$here/lv2_host_checks.py"

need_commands lv2info lv2_validate sord_validate serdi jackd jack_wait jack_lsp jalv
need_python_modules numpy soundfile
skip_if_missing
need_built "the plug-in, the renderer and lv2_offline_host" "$bundle/manifest.ttl" "$renderer" "$offline_host"

work=$(mktemp -d -t qs-lv2-hosts.XXXXXX)
jackd_pid="" jalv_pid="" hog_pids=()
# Busy loops on every core, so the plug-in's threads get no spare time, as
# on a loaded machine.
hog_start() {
  for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    hog_pids+=("$!")
  done
}
hog_stop() {
  ((${#hog_pids[@]})) && kill "${hog_pids[@]}" 2>/dev/null && wait "${hog_pids[@]}" 2>/dev/null
  hog_pids=()
}
cleanup() {
  hog_stop
  exec 3>&-
  [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null
  [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private LV2_PATH holding only this bundle, so no installed copy answers.
mkdir "$work/lv2"
cp -R "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"

# ---- lv2info: identity and ports --------------------------------------------

if lv2info "$uri" >"$work/lv2info.txt" 2>"$work/lv2info.err"; then
  run_check "${checks[@]}" ports "$work/lv2info.txt"
else
  fail "lv2info does not find <$uri>: $(head -n 1 "$work/lv2info.err")"
fi

# ---- lv2_validate: the Turtle against the LV2 vocabularies ---------------

# Debian's lv2-dev checks the files against the LV2 vocabularies it installs.
if lv2_validate "$work/lv2/"*/*.ttl >"$work/lv2_validate.out" 2>&1 \
   && grep -q "^Found 0 errors" "$work/lv2_validate.out" && ! grep -qiE "^(error|warning)" "$work/lv2_validate.out"; then
  ok "lv2_validate accepts the bundle's Turtle ($(grep "^Found" "$work/lv2_validate.out"))"
else
  fail "lv2_validate: $(grep -iE "^(error|warning)|^Found" "$work/lv2_validate.out" | head -n 3 | tr '\n' ' ')"
fi

# ---- serdi: the parameters as the RDF declares them -----------------------

: >"$work/bundle.nt"
serdi_ok=1
n=0
for ttl in "$work/lv2/"*/*.ttl; do
  # Each file numbers its blank nodes from 1: a per-file prefix keeps them apart.
  n=$((n + 1))
  serdi -q -p "f$n" -i turtle -o ntriples "$ttl" >>"$work/bundle.nt" 2>"$work/serdi.err" \
    || { serdi_ok=0; fail "serdi cannot read $(basename "$ttl"): $(head -n 1 "$work/serdi.err")"; }
done
((serdi_ok)) && run_check "${checks[@]}" parameters "$work/bundle.nt"

# ---- offline host against the renderer ----------------------------------------

# The host runs the plug-in as fast as it goes on signals that start at their
# first sample, as an audio editor applying an effect or a DAW's export does;
# -f adds the freewheeling flag such a host sets. "Right" is within -100 dB
# of the renderer. COMP holds the compensation ramp every activation starts
# (0.15 s); settings that arrive with the first block are crossfaded to over
# the engine's 0.05 s; neither is a loader's delay.
limit_db=-100
# A tape level step from row 3 of the PER 528 table to row 6: a new response
# and a new compensation, set on the port at 2.5 s. The host splits its
# run() there, as Ardour splits its cycle at automation points, so the old
# setting holds up to the step's sample; the new one is right once the
# crossfade (0.05 s) and the one-second response have passed it.
step_at=2.5 step_block=512
before_end=$step_at
after_start=$("$python" -c "print($step_at + 0.05 + 1.0)")

# Long enough for a change at 2.5 s to take over (0.05 s crossfade, then the
# one-second response), and not a whole number of blocks: the last block is
# short. The mono signal is shorter for the blocks of 64.
if "${kit[@]}" signal "$work/stereo.wav" 4.6 --extra-frames 123 \
   && "${kit[@]}" signal "$work/mono.wav" 2.2 --extra-frames 77 --mono; then
  for input in stereo mono; do
    "$renderer" --quiet "$work/$input.wav" "$work/$input-default.wav" \
      || fail "the renderer cannot render $input.wav at default settings"
  done

  # label | input | block | offline host options | renderer options | right from (s)
  cases=(
    "defaults|stereo|512|||0.15"
    "defaults, freewheeling|stereo|512|-f||0.15"
    "defaults, block lengths as 8-byte integers|stereo|512|-l||0.15"
    "SPR 50 LHL, RAW, freewheeling|stereo|512|-f -p tapeType=1 -p mode=0|--tape SPR50 --mode RAW|0.06"
    "stereo, RAW, tape level -20, input +3, output -2, freewheeling|stereo|512|-f -p tapeLevel=-20 -p mode=0 -p inputGain=3 -p outputGain=-2|--tape-level -20 --mode RAW --input 3 --output -2|0.06"
    "stereo, SPR 50 LHL, input -6, output +5.5, blocks of 1000, freewheeling|stereo|1000|-f -p tapeType=1 -p inputGain=-6 -p outputGain=5.5|--tape SPR50 --input -6 --output 5.5|0.06"
    "mono, COMP, tape level -30, input +6, freewheeling|mono|512|-f -p tapeLevel=-30 -p inputGain=6|--tape-level -30 --input 6|0.15"
    "mono, SPR 50 LHL, RAW, output -7.5, blocks of 64, freewheeling|mono|64|-f -p tapeType=1 -p mode=0 -p outputGain=-7.5|--tape SPR50 --mode RAW --output -7.5|0.06"
    "stereo, RAW, tape level -20, blocks of 20000 (the wrapper's slices of 8192 and a part), freewheeling|stereo|20000|-f -p tapeLevel=-20 -p mode=0|--tape-level -20 --mode RAW|0.06"
  )
  # Every case once on an idle machine and once with every core busy.
  for load in idle busy; do
    [ "$load" = busy ] && hog_start
    for i in "${!cases[@]}"; do
      IFS='|' read -r label input block host_options options from <<<"${cases[$i]}"
      [ "$load" = busy ] && label="$label, every core busy"
      lv2_out="$work/case$i-lv2.wav" render_out="$work/case$i-render.wav" default_wav=(--default "$work/$input-default.wav")
      # shellcheck disable=SC2086 # the options are words by design
      if ! "$renderer" --quiet --block "$block" $options "$work/$input.wav" "$render_out" 2>"$work/render.err"; then
        fail "$label: renderer failed: $(head -n 1 "$work/render.err")"
        continue
      fi
      # shellcheck disable=SC2086
      if ! "$offline_host" -b "$block" $host_options "$uri" "$work/$input.wav" "$lv2_out" \
           >"$work/host.out" 2>"$work/host.err"; then
        fail "$label: offline host failed: $(head -n 1 "$work/host.err")"
        continue
      fi
      # The renderer's output is aligned with its input; a host delays by what
      # the plug-in reports, so anything but 0 would put the two out of step.
      latency=$(sed -n 's/^latency: \([0-9.]*\) frames$/\1/p' "$work/host.out")
      [ "$latency" = "0" ] || fail "$label: the plug-in reports latency '${latency:-none}', expected 0 frames"
      [ -z "$options" ] && default_wav=()
      run_check "${kit[@]}" compare "$label" "the LV2 host" "$lv2_out" "$render_out" "$from" -1 "$limit_db" "${default_wav[@]}"
    done

    # A tape level automated during a freewheeling render lands on its
    # sample, and the same in every render.
    label="tape level -12 to -5 dB at ${step_at} s, freewheeling"
    [ "$load" = busy ] && label="$label, every core busy"
    if "$renderer" --quiet --block "$step_block" --tape-level -5 "$work/stereo.wav" "$work/step-render.wav" 2>"$work/render.err"; then
      for run in 1 2; do
        "$offline_host" -b "$step_block" -f -a "tapeLevel=-5@$step_at" "$uri" "$work/stereo.wav" "$work/step-lv2-$run.wav" \
          >"$work/host.out" 2>"$work/host.err" || fail "$label: offline host failed: $(head -n 1 "$work/host.err")"
      done
      run_check "${kit[@]}" compare "$label, before the step" "the LV2 host" "$work/step-lv2-1.wav" \
        "$work/stereo-default.wav" 0.15 "$before_end" "$limit_db"
      run_check "${kit[@]}" compare "$label, after it" "the LV2 host" "$work/step-lv2-1.wav" \
        "$work/step-render.wav" "$after_start" -1 "$limit_db" --default "$work/stereo-default.wav"
      run_check "${kit[@]}" identical "$label" "$work/step-lv2-1.wav" "$work/step-lv2-2.wav"
    else
      fail "$label: renderer failed: $(head -n 1 "$work/render.err")"
    fi
    hog_stop
  done
else
  fail "cannot write the test signals"
fi

# ---- saved settings come back ---------------------------------------------

# A state as jalv saves it (lilv, with the host's port values) and loads it:
# one that release 1.0.0 saved, when the parameters were no ports yet, and
# one saved now. Each must bring back its settings, checked by the sound.
# label | state to load (- to save one first with the settings) | settings | renderer options
states=(
  "a state saved by release 1.0.0|$fixtures/lv2-state||--tape-level -20 --mode RAW --input 3 --output -2"
  "a state saved now, with the settings on the ports|-|tapeType=1 mode=0 inputGain=-6 outputGain=4.5|--tape SPR50 --mode RAW --input -6 --output 4.5"
)
for entry in "${states[@]}"; do
  IFS='|' read -r label state settings options <<<"$entry"
  if [ "$state" = - ]; then
    state="$work/state-now"
    host_args=()
    for setting in $settings; do host_args+=(-p "$setting"); done
    "$offline_host" "${host_args[@]}" -s "$state" "$uri" "$work/mono.wav" "$work/saving.wav" >/dev/null 2>"$work/host.err" \
      || { fail "$label: the offline host cannot save a state: $(head -n 1 "$work/host.err")"; continue; }
  fi
  # shellcheck disable=SC2086 # the options are words by design
  if "$renderer" --quiet $options "$work/stereo.wav" "$work/state-render.wav" 2>"$work/render.err" \
     && "$offline_host" -f -L "$state" "$uri" "$work/stereo.wav" "$work/state-lv2.wav" >/dev/null 2>"$work/host.err"; then
    run_check "${kit[@]}" compare "$label" "the LV2 host" "$work/state-lv2.wav" "$work/state-render.wav" \
      0.06 -1 "$limit_db" --default "$work/stereo-default.wav"
  else
    fail "$label: $(cat "$work/render.err" "$work/host.err" | head -n 1)"
  fi
done

# ---- an instance that does nothing --------------------------------------------

# Sessions hold dozens of instances: one that is activated but gets no audio
# must not keep waking. The framework's timer thread looks at its timers ten
# times a second and the parameters' own timer slows to two calls a second;
# nothing else should run. (Before: the message thread woke every
# millisecond and the engine's loader every 10 ms, some 1000 times a second.)
idle_seconds=3 most_per_second=100
if "$offline_host" -i "$idle_seconds" "$uri" "$work/mono.wav" "$work/idle.wav" >"$work/idle.out" 2>"$work/host.err"; then
  wakeups=$(awk '/^idle: wake-ups/ { total += $3 } END { print total + 0 }' "$work/idle.out")
  threads=$(grep -c "^idle: wake-ups" "$work/idle.out")
  if ((threads > 0 && wakeups <= most_per_second * idle_seconds)); then
    ok "an idle instance's $threads threads wake $wakeups times in ${idle_seconds} s (at most $most_per_second a second)"
  else
    fail "an idle instance's $threads threads wake $wakeups times in ${idle_seconds} s, more than $most_per_second a second"
  fi
else
  fail "the offline host cannot idle the plug-in: $(head -n 1 "$work/host.err")"
fi

# ---- what a host announces and what it runs ------------------------------------

# A host announces the longest block it may send and then sends what it
# likes: Audacity announces 1,048,576 samples and runs 8192. The instance's
# memory must follow the blocks it runs, not the promise. The resident size
# at the end of one run moves by over 2 MB from run to run (what the loader
# thread and the allocator still hold then), so each side is its least of
# three runs.
memory_at() { # memory_at MAXIMUM: the host's least resident kB after runs at blocks of 8192
  for _ in 1 2 3; do
    "$offline_host" -b 8192 -m "$1" "$uri" "$work/stereo.wav" "$work/announced.wav" 2>"$work/host.err" \
      | sed -n 's/^memory: \([0-9]*\) kB$/\1/p'
  done | sort -n | head -n 1
}
small=$(memory_at 8192) large=$(memory_at 1048576)
if [ -n "$small" ] && [ -n "$large" ]; then
  if ((large - small < 2048)); then
    ok "announcing 1,048,576 samples instead of 8192 costs $((large - small)) kB more (under 2 MB)"
  else
    fail "announcing 1,048,576 samples instead of 8192 costs $((large - small)) kB more ($small kB against $large kB)"
  fi
else
  fail "the offline host reported no memory: $(head -n 1 "$work/host.err")"
fi

# ---- jalv on a private dummy JACK server ------------------------------------

# A server name of our own keeps clear of any other JACK server on the
# machine; no real-time scheduling, so it also starts without privileges.
export JACK_DEFAULT_SERVER="qs-lv2-test-$$"
jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
if ! jack_wait -w -t 10 >/dev/null 2>&1; then
  fail "jackd (dummy driver) did not start: $(tail -n 1 "$work/jackd.log")"
else
  mkfifo "$work/jalv.in"
  # A value given on the command line, as a user starts jalv with settings.
  jalv -c tapeLevel=-20 "$uri" <"$work/jalv.in" >"$work/jalv.out" 2>&1 &
  jalv_pid=$!
  exec 3>"$work/jalv.in"
  # The controls jalv found, then one set from its console while it runs,
  # then the controls again.
  echo controls >&3
  echo "set mode 0" >&3
  echo controls >&3
  sleep 2
  jack_lsp >"$work/jack_ports.txt" 2>&1
  running=0
  kill -0 "$jalv_pid" 2>/dev/null && running=1
  # End of input is jalv's quit command.
  exec 3>&-
  jalv_status=124
  for _ in $(seq 50); do
    if ! kill -0 "$jalv_pid" 2>/dev/null; then
      wait "$jalv_pid"
      jalv_status=$?
      break
    fi
    sleep 0.1
  done
  ((jalv_status == 124)) && kill "$jalv_pid" 2>/dev/null
  jalv_pid=""

  ports=$(grep -c "^Quorvel Sillow:audio_\(in\|out\)_[12]$" "$work/jack_ports.txt")
  problems=$(grep -iE "error|warning|fail|cannot|unsupported|not found|assert" "$work/jalv.out" | head -n 3)
  # Each listing prints "SYMBOL = VALUE" lines, after jalv's "> " prompts.
  shown() { sed -nE "s/^(> )*$1 = ([-0-9.]+)$/\2/p" "$work/jalv.out" | tr '\n' ' '; }
  mapfile -t ids < <("${kit[@]}" parameters)
  listed=0
  for id in "${ids[@]}"; do
    [ -n "$(shown "$id")" ] && listed=$((listed + 1))
  done
  if ((running)) && grep -q "^Plugin: *$uri$" "$work/jalv.out" && ((ports == 4)); then
    ok "jalv runs the plug-in on JACK (4 audio ports registered after 2 s)"
  else
    fail "jalv did not keep running with the plug-in's 4 JACK ports: $(head -n 8 "$work/jalv.out" | tr '\n' ' ')"
  fi
  if ((${#ids[@]} > 0 && listed == ${#ids[@]})); then
    ok "jalv lists the ${#ids[@]} parameters as controls"
  else
    fail "jalv lists $listed of the ${#ids[@]} parameters as controls"
  fi
  levels=$(shown tapeLevel) modes=$(shown mode)
  if [[ "$levels" =~ ^(-20\.0*\ )+$ ]]; then
    ok "jalv -c tapeLevel=-20 sets the tape level from the start (listed as $levels)"
  else
    fail "jalv -c tapeLevel=-20: the tape level is listed as '$levels'"
  fi
  if [[ "$modes" =~ ^(1\.0*\ )+(0\.0*\ )+$ ]]; then
    ok "jalv's console sets the mode while it runs (listed as $modes)"
  else
    fail "jalv's console 'set mode 0': the mode is listed as '$modes', expected 1 then 0"
  fi
  if [ -z "$problems" ]; then
    ok "jalv printed no errors or warnings"
  else
    fail "jalv printed: $(echo "$problems" | tr '\n' ' ')"
  fi
  if ((jalv_status == 0)); then
    ok "jalv quit cleanly at end of input"
  else
    fail "jalv did not quit cleanly (status $jalv_status)"
  fi
fi

finish "LV2 host"
