# Shared by the shell tests (sourced): prints ok:/FAIL: for one check and
# counts the failures; a test ends with [ "$failures" -eq 0 ] or finish.
failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Runs a check script that prints its own ok:/FAIL: lines and counts its
# exit status as one failure.
run_check() { "$@" || failures=$((failures + 1)); }
# The closing line of a test of many checks, and its exit status.
finish() { # finish WHAT ("LV2 host")
  if ((failures)); then
    echo "FAIL: $failures $1 check(s) failed"
    exit 1
  fi
  echo "ok: all $1 checks passed"
  exit 0
}

# What a test needs from the machine, gathered by need_commands and
# need_python_modules; skip_if_missing then ends the test as skipped (77),
# naming all of it at once.
missing=()
need_commands() { # need_commands PROGRAM...
  local tool
  for tool; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
}
# Debian's interpreter: it is the one scripts/setup gives the modules.
need_python_modules() { # need_python_modules MODULE...
  /usr/bin/python3 -c "import $(IFS=,; echo "$*")" 2>/dev/null || missing+=("/usr/bin/python3 with $*")
}
skip_if_missing() {
  ((${#missing[@]})) || return 0
  echo "SKIP: missing: ${missing[*]} (run scripts/setup)"
  exit 77
}

# What the test command hands over (cmake/Tests.cmake): the kit's folder on
# PYTHONPATH, the parameter table and the LV2 URI. Run by hand, a test needs
# them set the same way (tests/hostkit/__init__.py).
need_environment() { # need_environment NAME...
  local name
  for name; do
    [ -n "${!name:-}" ] || { echo "FAIL: $name is not set (the test command sets it)"; exit 2; }
  done
}

# For a host test: $kit and $checks run the kit's commands and the host's
# own checker (CHECKER.py) with Debian's interpreter, the one scripts/setup
# gives numpy and soundfile; $uri is the plug-in's LV2 URI.
use_host_checks() { # use_host_checks CHECKER.py
  need_environment QS_LV2_URI QS_PARAMETER_TABLE PYTHONPATH
  uri=$QS_LV2_URI
  python=/usr/bin/python3
  kit=("$python" -m hostkit)
  checks=("$python" "$1")
}

# The programs a test runs, as the build leaves them: without them it fails at once.
need_built() { # need_built WHAT_TO_BUILD FILE...
  local what=$1 file
  shift
  for file; do
    [ -e "$file" ] || { echo "FAIL: $file does not exist (build $what first)"; exit 1; }
  done
}
