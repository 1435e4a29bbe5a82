#!/usr/bin/env bash
# Checks the built LV2 bundle with hosts the project did not write: lilv's
# lv2info, serdi for the RDF, a small lilv-based offline host (compared with
# the project's renderer) and jalv on a private dummy JACK server.
#
#   test_lv2_hosts.sh BUNDLE_DIR RENDERER OFFLINE_HOST
#
# Prints ok:/FAIL: lines; exits 1 on any failure, 77 when a host program is
# missing, 2 on wrong arguments.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BUNDLE_DIR RENDERER OFFLINE_HOST" >&2
  exit 2
fi
bundle=$1 renderer=$2 offline_host=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checks="$here/lv2_host_checks.py"
uri="https://quorvel.example/plugins/sillow"
# Debian's interpreter: it is the one the setup script gives numpy and scipy.
python=/usr/bin/python3

missing=()
for tool in lv2info serdi jackd jack_wait jack_lsp jalv; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -x "$python" ] && "$python" -c "import numpy, scipy" 2>/dev/null || missing+=("$python with numpy and scipy")
if ((${#missing[@]})); then
  echo "SKIP: missing host programs: ${missing[*]} (run scripts/setup)"
  exit 77
fi

. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"

for file in "$bundle/manifest.ttl" "$renderer" "$offline_host"; do
  if [ ! -e "$file" ]; then
    echo "FAIL: $file does not exist (build the plug-in, the renderer and lv2_offline_host first)"
    exit 1
  fi
done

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
  run_check "$python" "$checks" ports "$work/lv2info.txt" "$uri"
else
  fail "lv2info does not find <$uri>: $(head -n 1 "$work/lv2info.err")"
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
((serdi_ok)) && run_check "$python" "$checks" parameters "$work/bundle.nt" "$uri"

# ---- offline host against the renderer ----------------------------------------

# The host runs the plug-in as fast as it goes on signals that start at their
# first sample, as an audio editor applying an effect or a DAW's export does;
# -f adds the freewheeling flag such a host sets. "Right" is within -100 dB
# of the renderer. COMP holds the compensation ramp every activation starts
# (0.15 s); settings that arrive with the first block are crossfaded to over
# the engine's 0.05 s; neither is a loader's delay.
limit_db=-100
# A tape level step from row 3 of the PER 528 table to row 6: a new response
# and a new compensation. The plug-in applies a block's changes from its
# start, so the old setting holds until one block before the step; the new
# one is right once the crossfade (0.05 s) and the one-second response have
# passed the block the step fell in.
step_at=2.5 step_block=512
before_end=$("$python" -c "print($step_at - $step_block / 48000)")
after_start=$("$python" -c "print($step_at + 0.05 + 1.0 + $step_block / 48000)")

if "$python" "$checks" signals "$work"; then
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
  )
  # Every case once on an idle machine and once with every core busy.
  for load in idle busy; do
    [ "$load" = busy ] && hog_start
    for i in "${!cases[@]}"; do
      IFS='|' read -r label input block host_options options from <<<"${cases[$i]}"
      [ "$load" = busy ] && label="$label, every core busy"
      lv2_out="$work/case$i-lv2.wav" render_out="$work/case$i-render.wav" default_wav="$work/$input-default.wav"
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
      [ -z "$options" ] && default_wav=-
      run_check "$python" "$checks" compare "$label" "$lv2_out" "$render_out" "$default_wav" "$from" -1 "$limit_db"
    done

    # A tape level automated during a freewheeling render lands on time, and
    # the same in every render.
    label="tape level -12 to -5 dB at ${step_at} s, freewheeling"
    [ "$load" = busy ] && label="$label, every core busy"
    if "$renderer" --quiet --block "$step_block" --tape-level -5 "$work/stereo.wav" "$work/step-render.wav" 2>"$work/render.err"; then
      for run in 1 2; do
        "$offline_host" -b "$step_block" -f -a "tapeLevel=-5@$step_at" "$uri" "$work/stereo.wav" "$work/step-lv2-$run.wav" \
          >"$work/host.out" 2>"$work/host.err" || fail "$label: offline host failed: $(head -n 1 "$work/host.err")"
      done
      run_check "$python" "$checks" compare "$label, before the step" "$work/step-lv2-1.wav" \
        "$work/stereo-default.wav" - 0.15 "$before_end" "$limit_db"
      run_check "$python" "$checks" compare "$label, after it" "$work/step-lv2-1.wav" \
        "$work/step-render.wav" "$work/stereo-default.wav" "$after_start" -1 "$limit_db"
      run_check "$python" "$checks" identical "$label" "$work/step-lv2-1.wav" "$work/step-lv2-2.wav"
    else
      fail "$label: renderer failed: $(head -n 1 "$work/render.err")"
    fi
    hog_stop
  done
else
  fail "cannot write the test signals"
fi

# ---- values a host asks for -------------------------------------------------

# Hosts show a parameter's value only once the plug-in has sent it, and ask
# for all of them with a patch:Get when they insert or reopen the plug-in.
# label | offline host parameters
asks=(
  "patch:Get on insertion|"
  "patch:Get after settings|tapeLevel=-20 mode=0 inputGain=3.5"
)
for ask in "${asks[@]}"; do
  IFS='|' read -r label settings <<<"$ask"
  host_args=()
  for setting in $settings; do host_args+=(-p "$setting"); done
  if "$offline_host" -g "${host_args[@]}" "$uri" "$work/mono.wav" "$work/asked.wav" >"$work/asked.out" 2>"$work/asked.err"; then
    # shellcheck disable=SC2086 # the settings are words by design
    run_check "$python" "$checks" announced "$label" "$work/asked.out" $settings
  else
    fail "$label: offline host failed: $(head -n 1 "$work/asked.err")"
  fi
done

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
  jalv "$uri" <"$work/jalv.in" >"$work/jalv.out" 2>&1 &
  jalv_pid=$!
  exec 3>"$work/jalv.in"
  # jalv lists the parameters it found among its controls.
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
  listed=0
  for id in inputGain outputGain tapeType mode tapeLevel; do
    grep -qE "^(> )*[A-Za-z0-9_]*${id} = " "$work/jalv.out" && listed=$((listed + 1))
  done
  if ((running)) && grep -q "^Plugin: *$uri$" "$work/jalv.out" && ((ports == 4)); then
    ok "jalv runs the plug-in on JACK (4 audio ports registered after 2 s)"
  else
    fail "jalv did not keep running with the plug-in's 4 JACK ports: $(head -n 8 "$work/jalv.out" | tr '\n' ' ')"
  fi
  if ((listed == 5)); then
    ok "jalv lists the five parameters as controls"
  else
    fail "jalv lists $listed of the five parameters as controls"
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

if ((failures)); then
  echo "FAIL: $failures LV2 host check(s) failed"
  exit 1
fi
echo "ok: all LV2 host checks passed"
