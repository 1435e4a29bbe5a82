# Shared by the shell tests (sourced): prints ok:/FAIL: for one check and
# counts the failures; a test ends with [ "$failures" -eq 0 ].
failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
