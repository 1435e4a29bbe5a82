# Shared by the tests that need a JACK server (sourced): a private one with
# the dummy driver, which nothing else on the machine can join or disturb,
# and which is gone when the test is. Synchronous mode: a cycle waits for
# every client instead of going on without a late one, so a busy machine
# slows the test down rather than tearing holes in the recording (there is
# no hardware deadline to meet). The server still reports such a late
# cycle as an xrun.

# start_private_jack_server RATE PERIOD LOG: sets JACK_DEFAULT_SERVER for
# every client started after it, and jackd_pid; fails, printing the
# server's log, when it does not come up within 10 s.
start_private_jack_server() {
  export JACK_DEFAULT_SERVER="quorvel-sillow-test-$$"
  export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime --sync --timeout 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r "$1" -p "$2" >"$3" 2>&1 &
  jackd_pid=$!
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -q '^system:playback_1$' && return 0
    kill -0 "$jackd_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the JACK server did not start"
  cat "$3"
  return 1
}

stop_jack_server() {
  if [ -n "${jackd_pid:-}" ]; then
    kill "$jackd_pid" 2>/dev/null
    wait "$jackd_pid" 2>/dev/null
  fi
  jackd_pid=""
}

# wait_for_jack_port PORT: up to 10 s, until a client has registered it.
wait_for_jack_port() {
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qxF "$1" && return 0
    sleep 0.1
  done
  return 1
}
