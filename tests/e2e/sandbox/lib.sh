# shellcheck shell=bash
# Shared by inner.sh and session.sh (sourced).

# ts MSG: a line in $E2E_RUN/timeline, in milliseconds since run.sh started
ts() {
  local now=${EPOCHREALTIME/./}
  printf '[%6d ms] %s\n' $(( (now - E2E_SANDBOX_T0) / 1000 )) "$*" >>"$E2E_RUN/timeline"
}

# fail MSG: the sandbox could not be set up; show the logs that say why
fail() {
  ts "setup failed: $*"
  echo "e2e sandbox: setup failed: $*" >&2
  local f
  for f in server.log xvfb.log openbox.log keyring.log dbus.log; do
    if [ -s "$E2E_RUN/$f" ]; then echo "--- $f" >&2; tail -n 20 "$E2E_RUN/$f" >&2; fi
  done
  exit 125
}

# wait_ready: the test server listens and the window manager manages the screen
wait_ready() {
  local i
  for ((i = 0; i < 1000; i++)); do [ -e "$E2E_RUN/server.ready" ] && break; sleep 0.01; done
  [ -e "$E2E_RUN/server.ready" ] || fail "test server not ready after 10 s"
  for ((i = 0; i < 1000; i++)); do
    case $(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null) in *"window id"*) break ;; esac
    sleep 0.01
  done
  ((i < 1000)) || fail "window manager not ready after 10 s"
  ts "server and window manager ready"
}
