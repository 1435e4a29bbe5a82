# Sourced by the scripts: where things are, clean-up on exit, and a display
# for what needs one.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A configure preset's build folder, as CMakePresets.json (its only
# definition) names it. Read with awk: this runs before scripts/setup has
# installed anything, so only what a minimal Debian has may be used.
preset_build_dir() {
  awk -v name="$1" -v repo="$repo" '
    function value(line) { sub(/^[^:]*:[[:space:]]*"/, "", line); sub(/".*/, "", line); return line }
    /"name"[[:space:]]*:/ { current = value($0) }
    /"binaryDir"[[:space:]]*:/ && current == name {
      dir = value($0)
      at = index(dir, "${sourceDir}")
      if (at) dir = substr(dir, 1, at - 1) repo substr(dir, at + length("${sourceDir}"))
      print dir
      found = 1
      exit
    }
    END { if (!found) exit 1 }' "$repo/CMakePresets.json"
}

build="${QS_BUILD_DIR:-$(preset_build_dir release)}"
standalone="$build/QuorvelSillow_artefacts/Release/Standalone/Quorvel Sillow"

# Builds against another JUCE tree (scripts/test --juce TREE) in a folder of
# its own named after the tree's version, build-juce-8.0.12, so the default
# build and its copy of the framework stay as they are. Sets $build and
# $juce_tree (the tree's full path); stops when TREE is no JUCE tree.
use_juce_tree() { # use_juce_tree TREE
  local tree version
  if [ -z "$1" ] || ! tree=$(cd -- "$1" 2>/dev/null && pwd); then
    echo "$(basename "$0"): error: no JUCE tree at '$1'" >&2
    exit 2
  fi
  version=$(sed -n 's/^[[:space:]]*project[[:space:]]*([[:space:]]*JUCE[[:space:]][[:space:]]*VERSION[[:space:]][[:space:]]*\([0-9][0-9.]*[0-9]\).*/\1/p' \
    "$tree/CMakeLists.txt" 2>/dev/null | head -n 1)
  if [ -z "$version" ]; then
    echo "$(basename "$0"): error: $tree is not a JUCE tree: its CMakeLists.txt names no project(JUCE VERSION ...)" >&2
    exit 2
  fi
  build="$repo/build-juce-$version"
  juce_tree=$tree
}

# Runs each registered command when the script exits, the last one first.
qs_exit_commands=()
on_exit() {
  qs_exit_commands=("$1" "${qs_exit_commands[@]}")
  trap 'for qs_command in "${qs_exit_commands[@]}"; do eval "$qs_command"; done' EXIT
}

# Starts Xvfb with a screen of SCREEN (as 1280x1024x24) and any other
# options, on a display number it picks itself (so servers started at once
# never collide), and waits until it answers: sets DISPLAY and qs_xvfb_pid.
start_xvfb() { # start_xvfb SCREEN [XVFB OPTION...]
  local screen=$1 number_file number
  shift
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp "$@" 3>"$number_file" >/dev/null 2>&1 &
  qs_xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  number=$(head -n 1 "$number_file")
  rm -f "$number_file"
  [ -n "$number" ] || return 1
  export DISPLAY=":$number"
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
}

# Without a display, starts Xvfb and stops it when the script exits.
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local started=0
  start_xvfb 1280x1024x24 || started=$?
  on_exit 'kill "$qs_xvfb_pid" 2>/dev/null || true'
  ((started == 0)) || { echo "$(basename "$0"): error: Xvfb did not start" >&2; return 1; }
  echo "$(basename "$0"): started Xvfb on $DISPLAY"
}
