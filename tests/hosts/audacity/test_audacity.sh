#!/usr/bin/env bash
# The built LV2 plug-in in Audacity, as a user applies an effect to a file:
# Audacity scans it with a fresh configuration, instantiates it anew for each
# application and runs it as fast as it can. Driven under X through
# Audacity's scripting module (mod-script-pipe); each export is compared with
# the project's renderer on the same clip, at default settings and at the
# settings of a user preset that a scripting command names.
#
#   test_audacity.sh BUNDLE_DIR RENDERER
#
# Needs a display (the test command starts Xvfb when there is none). The
# environment names the plug-in's URI (QS_LV2_URI), the parameter table
# (QS_PARAMETER_TABLE) and the checks' kit (on PYTHONPATH), as the test
# command sets them. Prints ok:/FAIL: lines; exits 1 on any failure, 77 when
# Audacity or a tool is missing, 2 on wrong arguments. QS_KEEP_WORK=1 keeps
# the scratch folder.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUNDLE_DIR RENDERER" >&2
  exit 2
fi
bundle=$1 renderer=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../helpers/checks.sh"
use_host_checks "$here/audacity_checks.py"
# Where Debian's audacity package keeps the scripting module.
module=/usr/lib/audacity/modules/mod-script-pipe.so

need_commands audacity lv2info unshare xdpyinfo xdotool dpkg-query
[ -e "$module" ] || missing+=("$module")
need_python_modules numpy soundfile
skip_if_missing
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "SKIP: no X display (scripts/test starts one)"
  exit 77
fi
need_built "the LV2 plug-in and the renderer" "$bundle/manifest.ttl" "$renderer"

work=$(mktemp -d -t qs-audacity.XXXXXX)
audacity_pid="" pipes=()
cleanup() {
  if [ -n "$audacity_pid" ]; then
    kill -KILL "$audacity_pid" 2>/dev/null
    wait "$audacity_pid" 2>/dev/null
  fi
  ((${#pipes[@]})) && rm -f "${pipes[@]}"
  # QS_KEEP_WORK=1 keeps the configuration, exports and log for a look afterwards.
  if [ -n "${QS_KEEP_WORK:-}" ]; then
    echo "note: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# ---- a private Audacity -------------------------------------------------------------

# A fresh home: no configuration, plug-in registry or project of a user's
# takes part. Its temporary folder (projects, crash reports) is ours too.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export TMPDIR="$work/tmp"
mkdir -p "$XDG_CONFIG_HOME/audacity" "$TMPDIR"
# The bundle as built, alone in LV2_PATH. Audacity adds the standard
# folders after it, and lilv would merge an installed copy found there with
# this one, binary included: the results would say nothing of this build.
mkdir "$work/plugins"
cp -R "$bundle" "$work/plugins/"
export LV2_PATH="$work/plugins"
standard_lv2=/usr/local/lib64/lv2:/usr/lib64/lv2:/usr/local/lib/lv2:/usr/lib/lv2
if LV2_PATH="$LV2_PATH:$standard_lv2" lv2info "$uri" 2>&1 >/dev/null | grep -q "Duplicate plugin"; then
  echo "FAIL: a copy of the plug-in is installed in a standard LV2 folder ($standard_lv2), which Audacity would load too; remove it"
  exit 1
fi

# Without [Version] Audacity takes a configuration for an older version's
# and drops settings such as the splash screen's. 32-bit float WAV export
# keeps the comparison exact.
version=$(dpkg-query -W -f='${Version}' audacity)
version=${version%%[+~-]*}
IFS=. read -r major minor micro <<<"$version"
# write_config [script]: a configuration as after a first start; "script"
# loads the scripting module, which Audacity does only when the
# configuration enables it and names the very file with its modification
# time. No [ActiveProjects], so no crash-recovery dialog.
write_config() {
  {
    cat <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=$major
Minor=$minor
Micro=${micro:-0}
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$TMPDIR/audacity
[FileFormats]
ExportFormat_SF1=$((0x10006))
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
EOF
    if [ "${1:-}" = script ]; then
      cat <<EOF
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
EOF
    fi
  } >"$XDG_CONFIG_HOME/audacity/audacity.cfg"
}

# The module's pipes are named after the user id alone, so two Audacity
# runs of one user would share them. Audacity runs as a user id of its own
# in a user namespace instead (its files still belong to us outside), chosen
# from this shell's process id and free of any leftover pipe.
audacity_uid=$((200000 + $$))
while :; do
  mapfile -t pipes < <("${checks[@]}" pipes "$module" "$audacity_uid")
  [ -e "${pipes[0]}" ] || [ -e "${pipes[1]}" ] || break
  audacity_uid=$((audacity_uid + 1))
done
if ! unshare --user --map-user="$audacity_uid" --map-group="$audacity_uid" true 2>"$work/unshare.err"; then
  pipes=()
  echo "SKIP: cannot run Audacity in a user namespace of its own: $(head -n 1 "$work/unshare.err")"
  exit 77
fi

# ---- the clip and its render -----------------------------------------------------------

limit_db=-100
# The plug-in's compensation gain ramps in over its first 0.15 s.
compare_from=0.15
clip="$work/clip.wav"
# Signal from the first sample on both sides (a host that runs the plug-in
# before its response is ready spoils the very start), and not a whole
# number of any host's blocks.
if ! "${kit[@]}" signal "$clip" 4 --extra-frames 321; then
  echo "FAIL: cannot write the test clip"
  exit 1
fi
if ! "$renderer" --quiet "$clip" "$work/render.wav" 2>"$work/render.err"; then
  echo "FAIL: the renderer failed at default settings: $(head -n 1 "$work/render.err")"
  exit 1
fi
# The settings of the user preset the fourth application names
# (audacity_checks.py SETTINGS).
if ! "$renderer" --quiet --input 2 --output -1.5 --mode RAW --tape-level -5 "$clip" "$work/render-settings.wav" 2>"$work/render.err"; then
  echo "FAIL: the renderer failed at the scripted settings: $(head -n 1 "$work/render.err")"
  exit 1
fi

# ---- Audacity ----------------------------------------------------------------------------

# A start takes about 10 s here, the first one's plug-in scan of every
# standard LV2 folder included; a command well under one. Two starts and
# one hung command stay within the test's timeout.
startup_seconds=90
command_seconds=60

# start_audacity LOG: Audacity in the background, as its own user; sets
# $audacity_pid. It also scans an "lv2" folder under its working folder, by
# a relative path that lilv 0.24 crashes on, so it starts where there is none.
start_audacity() {
  (cd "$work" && exec unshare --user --map-user="$audacity_uid" --map-group="$audacity_uid" audacity) >"$1" 2>&1 &
  audacity_pid=$!
}

# wait_for_project_window LOG: until Audacity shows its project window, which
# comes after the plug-in scan; fails on a deadline or when Audacity ends.
# Windows called "Audacity" come and go during the scan too, but only the
# project opens its temporary database, after the scan and before its window.
# The polling waits for Audacity's user interface, which drops commands sent
# before it is there; no audio has reached the plug-in yet.
wait_for_project_window() {
  local log=$1 window="" deadline=$((SECONDS + startup_seconds))
  while [ -z "$window" ] && kill -0 "$audacity_pid" 2>/dev/null && ((SECONDS < deadline)); do
    if compgen -G "$TMPDIR/audacity/*.aup3unsaved" >/dev/null; then
      window=$(xdotool search --onlyvisible --pid "$audacity_pid" --name '^Audacity$' 2>/dev/null | head -n 1)
    fi
    [ -n "$window" ] || sleep 0.2
  done
  [ -n "$window" ] && return 0
  if kill -0 "$audacity_pid" 2>/dev/null; then
    fail "Audacity shows no project window within $startup_seconds s; its windows: $(audacity_windows)"
  else
    wait "$audacity_pid"
    fail "Audacity ended with status $? before showing its project window: $(log_tail "$log")"
    audacity_pid=""
  fi
  return 1
}

audacity_windows() {
  xdotool search --onlyvisible --pid "$audacity_pid" --name '.' getwindowname %@ 2>/dev/null | sort -u | paste -sd '|'
}
log_tail() { grep -v '^$\|Gdk-CRITICAL' "$1" | tail -n 3 | tr '\n' ' '; }

stop_audacity() {
  kill -KILL "$audacity_pid" 2>/dev/null
  wait "$audacity_pid" 2>/dev/null
  audacity_pid=""
}

started=$SECONDS

# The first start, as a new user's: a fresh configuration, so Audacity scans
# every plug-in. The scan runs in a child process that loads the scripting
# module too and takes over its pipes, leaving Audacity's own unanswered;
# so this start has no module, and the session is a second start.
write_config
start_audacity "$work/first-start.log"
if wait_for_project_window "$work/first-start.log"; then
  run_check "${checks[@]}" registry "$XDG_CONFIG_HOME/audacity/pluginregistry.cfg"
  stop_audacity
  # What it leaves of its project the next start would offer to recover.
  rm -rf "$TMPDIR/audacity"
fi

# The session: the registry as the scan left it, the scripting module on.
if [ -z "$audacity_pid" ]; then
  write_config script
  # A user preset of the plug-in's settings, as Audacity's dialog saves one.
  "${checks[@]}" preset "$XDG_CONFIG_HOME/audacity/pluginsettings.cfg"
  start_audacity "$work/session.log"
  # Audacity drops a script command that arrives before its project
  # exists, without an answer: the first waits for the project window.
  if wait_for_project_window "$work/session.log"; then
    run_check "${checks[@]}" session "${pipes[@]}" "$audacity_pid" "$command_seconds" "$clip" "$work/audacity-"
    labels=("first application" "second application, on the clip imported again"
            "third application, on the clip imported again" "fourth application, with a user preset's settings")
    renders=(render render render render-settings)
    for n in 1 2 3 4; do
      export_wav="$work/audacity-$n.wav"
      # The preset's settings must move the output away from the defaults,
      # or a pass would not show that they reached the plug-in.
      default_wav=()
      [ "${renders[$((n - 1))]}" = render-settings ] && default_wav=(--default "$work/render.wav")
      if [ -s "$export_wav" ]; then
        # 32-bit float, as the configuration sets the export: anything else
        # would limit the comparison.
        run_check "${kit[@]}" compare "${labels[$((n - 1))]}" "Audacity's export" "$export_wav" \
          "$work/${renders[$((n - 1))]}.wav" "$compare_from" -1 "$limit_db" --float "${default_wav[@]}"
      else
        fail "${labels[$((n - 1))]}: Audacity exported nothing"
      fi
    done
  fi
fi

if [ -n "$audacity_pid" ]; then
  if ! kill -0 "$audacity_pid" 2>/dev/null; then
    wait "$audacity_pid"
    fail "Audacity ended by itself with status $?: $(log_tail "$work/session.log")"
    audacity_pid=""
  elif ((failures)); then
    # Its windows say what it waits for: a dialog, or a crash report.
    echo "note: Audacity's windows: $(audacity_windows)"
  fi
fi
echo "note: the Audacity run took $((SECONDS - started)) s"

finish Audacity
