#!/bin/bash
# run.sh [--no-keyring] [--no-bus] -- CMD ARGS...
#
# Runs CMD (as root) in a private network + mount + pid namespace: loopback only, private
# /etc/hosts and CA bundle, the test server, Xvfb with a window manager, a private D-Bus session
# with an unlocked gnome-keyring. Exits with CMD's status; nothing it started outlives it.
# Runs are kept under ${E2E_RUN_ROOT:-/tmp/talvo-e2e} (the newest 20).
set -euo pipefail

usage() { echo "usage: $0 [--no-keyring] [--no-bus] -- CMD ARGS..." >&2; exit 2; }

keyring=1 bus=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-keyring) keyring=0; shift ;;
    --no-bus) bus=0 keyring=0; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage
[ "$(id -u)" = 0 ] || { echo "run.sh: namespaces and bind mounts need root" >&2; exit 2; }

t0=${EPOCHREALTIME/./}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e=$(dirname "$here")
src=$(cd "$e2e/../.." && pwd)

root=${E2E_RUN_ROOT:-/tmp/talvo-e2e}
mkdir -p "$root"
root=$(cd "$root" && pwd)
run=$(mktemp -d "$root/run-$(date +%Y%m%d-%H%M%S)-XXXXXX")
chmod 755 "$run"
# The lock lives as long as this script: a run whose lock is free is finished and may be pruned.
exec 9>"$run/.lock"
flock 9
keep=20
mapfile -t runs < <(find "$root" -mindepth 1 -maxdepth 1 -type d -name 'run-*' | sort)
for ((i = 0; i < ${#runs[@]} - keep; i++)); do
  d=${runs[i]}
  if [ ! -e "$d/.lock" ] || flock -n "$d/.lock" true; then rm -rf "$d"; fi
done
echo "e2e sandbox: run folder $run" >&2

names=(app.talvo.test accounts.talvo.test x.talvo.test a.b.talvo.test talvo.test evil.test other.test)
"$here/make-pki.sh" "$run/pki" "${names[@]}"
mkdir -p "$run"/{results,www,stub-log,home,tmp,shots}
cp -a "$e2e/stubs" "$run/stubs"

# Commands named relative to the caller stay valid when it works inside the source tree; ctest
# runs from the build tree, and there the source root lets `python3 -m unittest FILE` import FILE.
case $PWD/ in
  "$src"/*) cwd=$PWD ;;
  *) cwd=$src ;;
esac

export E2E_RUN=$run E2E_SANDBOX_DIR=$here E2E_DIR=$e2e E2E_SANDBOX_KEYRING=$keyring \
       E2E_SANDBOX_BUS=$bus E2E_SANDBOX_CWD=$cwd E2E_SANDBOX_T0=$t0

# pdeathsig: if this script is killed, unshare gets SIGKILL, and --kill-child takes the
# namespace's pid 1 (so every process in it) along. stdin is passed on explicitly: a background
# job would otherwise read /dev/null.
setpriv --pdeathsig KILL -- \
  unshare --net --mount --pid --fork --kill-child --mount-proc -- \
  bash "$here/inner.sh" "$@" <&0 9>&- &
ns=$!
# unshare ignores SIGTERM; a terminal's Ctrl-C reaches CMD directly and CMD decides.
trap 'kill -KILL $ns 2>/dev/null' TERM HUP
trap ':' INT
set +e
while :; do
  wait $ns
  rc=$?
  kill -0 $ns 2>/dev/null || break
done
[ "$rc" = 0 ] || echo "e2e sandbox: exit status $rc; run folder $run" >&2
exit "$rc"
