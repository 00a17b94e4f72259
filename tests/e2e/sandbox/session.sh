#!/bin/bash
# session.sh KEYRING CWD CMD...: inside the private bus (run by dbus-run-session from inner.sh)
set -u
exec 2>&4 4>&-
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
keyring=$1 cwd=$2
shift 2
if [ "$keyring" = 1 ]; then
  printf '%s' 'e2e-keyring-password' |
    gnome-keyring-daemon --unlock --components=secrets >"$E2E_RUN/keyring.log" 2>&1 ||
    fail "gnome-keyring-daemon --unlock failed"
  # --unlock returns before the daemon owns the name; a client in between starts a second one
  gdbus wait --session --timeout 5 org.freedesktop.secrets || fail "no org.freedesktop.secrets"
  ts "keyring unlocked"
fi
wait_ready
cd "$cwd" || fail "cannot enter $cwd"
unset OLDPWD
ts "CMD starts"
exec env --default-signal "$@"
