#!/usr/bin/env bash
# The built LV2 and VST3 plug-ins in Ardour 7 without its window: Debian's
# ardour7-lua builds sessions on the "None (Dummy)" backend (48 kHz, blocks
# of 1024), ardour7-export renders them, and the exports are compared with the
# project's renderer on the same input. Also checks that Ardour runs one
# stereo instance per track, that after a save, close and reopen it shows the
# values that were set (VST3; see ardour_checks.py for LV2) and keeps the
# automation, and that it prints no complaint about the plug-in.
#
#   test_ardour.sh ARTEFACTS_DIR RENDERER CRASH_REPORT_LIBRARY FIXTURES_DIR
#
# ARTEFACTS_DIR holds LV2/ and VST3/ as the build leaves them
# (build/QuorvelSillow_artefacts/Release); CRASH_REPORT_LIBRARY is
# crash_report.c built as a shared library; FIXTURES_DIR holds what release
# 1.0.0 saved (tests/fixtures/saved-by-1.0.0). The environment names the
# plug-in's URI (QS_LV2_URI), the parameter table (QS_PARAMETER_TABLE) and
# the checks' kit (on PYTHONPATH), as the test command sets them. Prints
# ok:/FAIL: lines; exits 1 on any failure, 77 when Ardour or a tool is
# missing, 2 on wrong arguments.
set -uo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 ARTEFACTS_DIR RENDERER CRASH_REPORT_LIBRARY FIXTURES_DIR" >&2
  exit 2
fi
artefacts=$1 renderer=$2 crash_report=$3 fixtures=$4
# LD_PRELOAD wants an absolute path.
[ -e "$crash_report" ] && crash_report="$(cd "$(dirname "$crash_report")" && pwd)/$(basename "$crash_report")"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../helpers/checks.sh"
use_host_checks "$here/ardour_checks.py"
sessions_lua="$here/sessions.lua"
# Where Debian's ardour package keeps the programs its wrappers start.
ardour_lib=/usr/lib/ardour7
scanner="$ardour_lib/ardour-vst3-scanner"

need_commands ardour7-lua ardour7-export gdb
[ -x "$scanner" ] || missing+=("$scanner")
need_python_modules numpy soundfile
skip_if_missing

lv2_bundle="$artefacts/LV2/Quorvel Sillow.lv2"
vst3_bundle="$artefacts/VST3/Quorvel Sillow.vst3"
need_built "the plug-ins, the renderer and the crash reporter" \
  "$lv2_bundle/manifest.ttl" "$vst3_bundle/Contents/x86_64-linux/Quorvel Sillow.so" "$renderer" "$crash_report"

work=$(mktemp -d -t qs-ardour.XXXXXX)
# QS_KEEP_WORK=1 keeps the sessions, exports and logs for a look afterwards.
if [ -n "${QS_KEEP_WORK:-}" ]; then
  trap 'echo "note: kept $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi

# ---- a private Ardour: its own home, and the plug-ins in a prefix of their own

# A fresh home holds Ardour's configuration and plug-in cache, so nothing a
# user set, scanned or blacklisted takes part.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
unset LADSPA_PATH VST_PATH LXVST_PATH VST3_PATH
prefix="$work/prefix"
mkdir -p "$HOME" "$prefix/lib/lv2" "$prefix/lib/vst3" "$XDG_CONFIG_HOME/ardour7"
cp -R "$lv2_bundle" "$prefix/lib/lv2/"
cp -R "$vst3_bundle" "$prefix/lib/vst3/"
# Ardour takes a VST3 scan as current only when the module is older than its
# cache entry, in whole seconds: a copy made in the second of the scan would
# count as changed since, and be left out.
touch -d "1 minute ago" "$prefix/lib/vst3/Quorvel Sillow.vst3/Contents/x86_64-linux/Quorvel Sillow.so"
# LV2: lilv reads LV2_PATH and nothing else when it is set.
export LV2_PATH="$prefix/lib/lv2"
# VST3: Ardour looks in ~/.vst3 (empty here), the system folders and its
# configured path; without a GUI it takes only plug-ins its scanner has
# cached, so only the bundle scanned below takes part.
cat >"$XDG_CONFIG_HOME/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-vst3" value="$prefix/lib/vst3"/>
  </Config>
</Ardour>
EOF
if LD_LIBRARY_PATH="$ardour_lib" "$scanner" -f "$prefix/lib/vst3/Quorvel Sillow.vst3" >"$work/vst3-scan.log" 2>&1 \
   && grep -q "Found Plugin: Quorvel Sillow" "$work/vst3-scan.log"; then
  ok "Ardour's VST3 scanner finds Quorvel Sillow in the bundle"
else
  fail "Ardour's VST3 scanner does not find the plug-in: $(tail -n 3 "$work/vst3-scan.log" | tr '\n' ' ')"
fi

# run_ardour LOG SECONDS TOOL ARGS...: one of Ardour's programs with the crash
# reporter preloaded and its output in LOG. Sets $status to its exit status,
# "crash" when a signal ended it (the reporter then wrote the crashing
# thread's stack to LOG) or "hang" when it ran longer than SECONDS (gdb then
# wrote every thread's stack to LOG, after a line "@@hung").
status=""
run_ardour() {
  local log=$1 limit=$2 tool=$3
  shift 3
  # A subshell waits for the program, so the program's death by a signal is
  # the subshell's exit status rather than a notice from this shell.
  (
    LD_PRELOAD="$crash_report${LD_PRELOAD:+:$LD_PRELOAD}" "$tool" "$@" </dev/null >"$log" 2>&1 &
    echo "$!" >"$log.pid"
    wait "$!"
  ) 2>/dev/null &
  local runner=$! deadline=$((SECONDS + limit))
  while kill -0 "$runner" 2>/dev/null && ((SECONDS < deadline)); do
    sleep 0.2
  done
  if kill -0 "$runner" 2>/dev/null; then
    local pid
    pid=$(cat "$log.pid")
    { echo "@@hung"; gdb -q -batch -nx -p "$pid" -ex 'thread apply all bt 40' 2>&1; } >>"$log"
    kill -KILL "$pid" 2>/dev/null
    wait "$runner"
    status=hang
    return
  fi
  wait "$runner"
  status=$?
  if ((status > 128)) && grep -q '^@@backtrace ' "$log"; then
    status=crash
  fi
}

# The innermost frames of a crash or a hang, for a report line.
stack_summary() {
  sed -n '/^@@backtrace\|^@@hung/,$p' "$1" | grep -v '^@@\|crash_report\|libc.so' | head -n 8 | tr '\n' ' ' | cut -c1-700
}

plugin_libraries=("Quorvel Sillow.so" "libQuorvel Sillow.so")

# ardour7-export 7.3 now and then aborts on a heap its own export code broke,
# or waits for ever as the export starts, even for a session without any
# plug-in (about a third of its runs here); such a run is repeated. A crash
# with the plug-in's code on the crashing thread, a hang with Ardour inside
# the plug-in, anything else, or the same failure every time fails.
export_attempts=10
export_retries=() shift_retries=()
export_session() { # export_session SESSION_DIR NAME OUT_WAV LABEL
  local dir=$1 name=$2 out=$3 label=$4 attempt kind
  for attempt in $(seq "$export_attempts"); do
    rm -f "$out"
    run_ardour "$out.log" 20 ardour7-export -b float -o "$out" "$dir" "$name"
    if [ "$status" = 0 ] && [ -s "$out" ]; then
      return 0
    elif [ "$status" = crash ] || [ "$status" = hang ]; then
      kind=$("${checks[@]}" crash "$out.log" "${plugin_libraries[@]}")
      if [ "$kind" = ardour-export ]; then
        export_retries+=("$status")
        cp "$out.log" "$out.$status-$attempt.log"
        continue
      fi
      fail "$label: ardour7-export: $status ($kind): $(stack_summary "$out.log")"
      return 1
    else
      fail "$label: ardour7-export ended with status $status: $(tail -n 3 "$out.log" | tr '\n' ' ')"
      return 1
    fi
  done
  fail "$label: ardour7-export failed in its own code $export_attempts times in a row"
  return 1
}

# ---- the cases ----------------------------------------------------------------

rate=48000
limit_db=-100
# The signal starts at the first sample. Ardour activates the plug-in when
# it loads the session and exports without activating it again, so the
# 0.15 s compensation ramp of an activation is over before the export and
# the export is right from its first sample.
right_from=0
# A step of tape level from row 3 of the PER 528 table (-13.8 to -9.3 dB) to
# row 6 (-5.2 to -3.9 dB): a new response and a new compensation.
step_at=2.5
# Ardour processes in cycles of 1024 samples. It splits an LV2 plug-in's
# cycle at an automation point, and hands a VST3 plug-in the cycle's changes
# with their offsets in it, which the plug-in applies on their sample. So the
# first setting holds up to the step's sample. The export renders offline,
# where the plug-in takes a new response up at the change and crossfades to
# it over 0.05 s; one second (the response's length) later the output is the
# new setting's alone.
before_end=$step_at
after_start=$("$python" -c "print($step_at + 0.05 + 1.0)")

# name | label | parameters (plain values) | renderer options | automation (ID=FROM>TO@SECONDS) | renderer options after the step
cases=(
  "defaults|defaults||||"
  "spr50-raw|SPR 50 LHL, RAW, input -6 dB|tapeType=1 mode=0 inputGain=-6|--tape SPR50 --mode RAW --input -6||"
  "per528-comp|PER 528, COMP, tape level -10, input +3, output -1.5|tapeType=0 mode=1 tapeLevel=-10 inputGain=3 outputGain=-1.5|--tape PER528 --mode COMP --tape-level -10 --input 3 --output -1.5||"
  "level-step|tape level automated from -12 to -5 dB at ${step_at} s||--tape-level -12|tapeLevel=-12>-5@${step_at}|--tape-level -5"
)

input="$work/input.wav"
# Silence at the end, where the response's tail shows: the export renders
# the session range, which is the input's length.
if ! "${kit[@]}" signal "$input" 7.5 --tail 0.5; then
  echo "FAIL: cannot write the test signal"
  exit 1
fi
render() { # render OUT OPTIONS...
  local out=$1
  shift
  "$renderer" --quiet --block 1024 "$@" "$input" "$out" 2>"$out.err" \
    || { fail "the renderer failed with options '$*': $(head -n 1 "$out.err")"; return 1; }
}
render "$work/render-default.wav"

started=$SECONDS
for format in LV2 VST3; do
  root="$work/$format"
  mkdir -p "$root"
  plan="$work/plan-$format.lua"
  plan_entries=()
  for case in "${cases[@]}"; do
    IFS='|' read -r name _ settings _ automation _ <<<"$case"
    plan_entries+=("$name|$settings|$automation")
  done
  "${checks[@]}" plan "$format" "$root" "$plan" "${plan_entries[@]}"

  logs=("$work/vst3-scan.log")
  run_ardour "$work/create-$format.log" 120 ardour7-lua "$sessions_lua" create "$plan"
  logs+=("$work/create-$format.log")
  if [ "$status" != 0 ] || ! grep -q "^done: create$" "$work/create-$format.log"; then
    fail "$format: ardour7-lua could not make the sessions (status $status): $(grep -m 3 -i "fail\|error" "$work/create-$format.log" | tr '\n' ' ') $(stack_summary "$work/create-$format.log")"
    continue
  fi
  ok "$format: Ardour makes a stereo track with the plug-in and saves $((${#cases[@]})) sessions"

  for case in "${cases[@]}"; do
    IFS='|' read -r name label settings options automation options_after <<<"$case"
    label="$format, $label"
    "${checks[@]}" add-region "$root/$name" "$input" || { fail "$label: cannot put the input on the track"; continue; }
    out="$work/$format-$name.wav"
    render_out="$work/render-$name.wav"
    # shellcheck disable=SC2086 # the options are words by design
    render "$render_out" $options || continue
    export_session "$root/$name" "$name" "$out" "$label" || continue
    # Now and then ardour7-export writes a whole export some samples early
    # (16, seen with either format) though the plug-in reports no latency and
    # cannot move its output in time. Such an export is made again, at most
    # twice; a shift that stays fails the comparison below.
    for _ in 1 2; do
      shift=$("${checks[@]}" shifted "$out" "$render_out") || break
      shift_retries+=("$label: $shift samples")
      cp "$out" "$out.shifted-${#shift_retries[@]}.wav"
      export_session "$root/$name" "$name" "$out" "$label" || continue 2
    done
    logs+=("$out.log")
    if [ -z "$automation" ]; then
      default_wav=()
      [ -n "$settings" ] && default_wav=(--default "$work/render-default.wav")
      run_check "${kit[@]}" compare "$label" "Ardour's export" "$out" "$render_out" "$right_from" -1 "$limit_db" \
        --per-channel "${default_wav[@]}"
    else
      # shellcheck disable=SC2086
      render "$work/render-$name-after.wav" $options_after || continue
      run_check "${kit[@]}" compare "$label, before the step" "Ardour's export" "$out" "$render_out" \
        "$right_from" "$before_end" "$limit_db" --per-channel
      run_check "${kit[@]}" compare "$label, after the step" "Ardour's export" "$out" \
        "$work/render-$name-after.wav" "$after_start" -1 "$limit_db" --per-channel
      # Offline, the change lands in the same place in every export.
      again="$work/$format-$name-again.wav"
      export_session "$root/$name" "$name" "$again" "$label, exported again" \
        && run_check "${kit[@]}" identical "$label, two exports" "$out" "$again"
    fi
  done

  # Reopened by a new process, as a user would after quitting Ardour.
  run_ardour "$work/inspect-$format.log" 120 ardour7-lua "$sessions_lua" inspect "$plan"
  logs+=("$work/inspect-$format.log")
  if [ "$status" != 0 ] || ! grep -q "^done: inspect$" "$work/inspect-$format.log"; then
    fail "$format: ardour7-lua could not reopen the sessions (status $status): $(grep -m 3 -i "fail\|error" "$work/inspect-$format.log" | tr '\n' ' ') $(stack_summary "$work/inspect-$format.log")"
  else
    names=()
    for case in "${cases[@]}"; do names+=("${case%%|*}"); done
    run_check "${checks[@]}" instances "$format" "$work/inspect-$format.log" "${names[@]}"
    for case in "${cases[@]}"; do
      IFS='|' read -r name label settings _ automation _ <<<"$case"
      run_check "${checks[@]}" values "$format, $label" "$format" "$work/inspect-$format.log" "$name" \
        "$name|$settings|$automation"
    done
  fi
  # The names match case-insensitively, the URI and the company's domain too.
  run_check "${checks[@]}" log "$format" "Quorvel" "Sillow" -- "${logs[@]}"
done

# ---- a session saved by release 1.0.0 -------------------------------------------

# Its LV2 parameters were patch properties then; the session keeps their
# values only in the plug-in's own state, which must bring them back.
old_name=settings
old_root="$work/saved-by-1.0.0"
mkdir -p "$old_root"
cp -R "$fixtures/ardour-session" "$old_root/$old_name"
label="LV2, a session saved by release 1.0.0 (PER 528, COMP, tape level -5, input -4, output +2.5)"
if "${checks[@]}" add-region "$old_root/$old_name" "$input" \
   && render "$work/render-saved.wav" --tape-level -5 --input -4 --output 2.5 \
   && export_session "$old_root/$old_name" "$old_name" "$work/LV2-saved.wav" "$label"; then
  # The export tool's own whole-export shift (see above) is made again.
  for _ in 1 2; do
    shift=$("${checks[@]}" shifted "$work/LV2-saved.wav" "$work/render-saved.wav") || break
    shift_retries+=("$label: $shift samples")
    export_session "$old_root/$old_name" "$old_name" "$work/LV2-saved.wav" "$label" || break
  done
  run_check "${kit[@]}" compare "$label" "Ardour's export" "$work/LV2-saved.wav" "$work/render-saved.wav" \
    "$right_from" -1 "$limit_db" --per-channel --default "$work/render-default.wav"
else
  fail "$label: the session cannot be exported"
fi

if ((${#export_retries[@]})); then
  echo "note: ardour7-export was run again after its own failures: ${export_retries[*]}"
fi
if ((${#shift_retries[@]})); then
  printf 'note: ardour7-export was run again after shifting a whole export: %s\n' "${shift_retries[@]}"
fi
echo "note: the Ardour runs took $((SECONDS - started)) s"
finish Ardour
