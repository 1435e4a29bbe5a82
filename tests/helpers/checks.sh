# Shared by the shell tests (sourced): prints ok:/FAIL: for one check and
# counts the failures; a test ends with [ "$failures" -eq 0 ].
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
