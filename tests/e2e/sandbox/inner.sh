#!/bin/bash
# pid 1 of the sandbox's namespaces (started by run.sh): the private system, then CMD.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
run=$E2E_RUN
ts "namespaces made"

ip link set lo up
# WebKit resolves with AI_ADDRCONFIG, which does not count 127.0.0.1: with lo alone no test name
# would resolve. Any second loopback address makes IPv4 count as configured.
ip addr add 127.0.0.2/8 dev lo
mount --bind "$run/pki/hosts" /etc/hosts
mount --bind "$run/pki/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777,size=1m tmpfs /tmp/.X11-unix
# The runtime folder holds sockets, whose addresses must stay under 108 bytes: a fresh tmpfs at
# the usual short place, seen only in this namespace, rather than a folder in the run.
runtime=/run/user/$(id -u)
mkdir -p "$runtime"
mount -t tmpfs -o mode=0700,size=16m tmpfs "$runtime"

# A clean environment, set before the bus starts: services it activates take its environment.
# Only named settings pass (the bench scripts' two knobs by their exact names).
sandbox_dir=$E2E_SANDBOX_DIR e2e=$E2E_DIR keyring=$E2E_SANDBOX_KEYRING bus=$E2E_SANDBOX_BUS
cwd=$E2E_SANDBOX_CWD t0=$E2E_SANDBOX_T0
for v in $(compgen -e); do
  case $v in
    TALVO_* | GTEST_* | TERM | CI | E2E_STUB_RECORD_ENV | E2E_STUB_*_EXIT | BENCH_SIZE_MIB | BENCH_ROUNDS) ;;
    *) unset "$v" ;;
  esac
done
export E2E_SANDBOX_T0=$t0 E2E_RUN=$run
export PATH=$run/stubs:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=$run/home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$run/home/.config \
       XDG_CACHE_HOME=$run/home/.cache XDG_DATA_HOME=$run/home/.local/share TMPDIR=$run/tmp
user=$(id -un)
export USER=$user LOGNAME=$user LANG=C.UTF-8 GDK_BACKEND=x11 NO_AT_BRIDGE=1
export E2E_RESULTS=$run/results E2E_WWW_RUN=$run/www E2E_STUBS=$run/stubs \
       E2E_STUB_LOG_DIR=$run/stub-log PYTHONPATH=$e2e
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"

python3 "$e2e/server/server.py" --cert "$run/pki/server.crt" --key "$run/pki/server.key" \
  --www "$e2e/www" --www-run "$run/www" --results "$run/results" \
  --log "$run/server.log" --ready "$run/server.ready" </dev/null >>"$run/server.log" 2>&1 &

mkfifo "$run/display.fifo"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 \
  3>"$run/display.fifo" </dev/null >"$run/xvfb.log" 2>&1 &
read -r -t 10 display <"$run/display.fifo" || fail "Xvfb did not start"
export DISPLAY=:$display
ts "Xvfb on $DISPLAY"
openbox --sm-disable --config-file "$sandbox_dir/openbox-rc.xml" </dev/null >"$run/openbox.log" 2>&1 &

if [ "$bus" = 1 ]; then
  mkdir -p "$run/dbus/services"
  for f in /usr/share/dbus-1/services/*.service; do
    case ${f##*/} in
      org.freedesktop.secrets.service | org.gnome.keyring*.service | org.freedesktop.impl.portal.Secret.service)
        [ "$keyring" = 1 ] || continue ;;
    esac
    ln -s "$f" "$run/dbus/services/"
  done
  # the socket in XDG_RUNTIME_DIR, not /tmp: a killed bus leaves its socket file behind
  cat >"$run/dbus/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$run/dbus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # fd 4 carries the caller's stderr past the bus's log to CMD
  dbus-run-session --config-file="$run/dbus/session.conf" -- \
    bash "$sandbox_dir/session.sh" "$keyring" "$cwd" "$@" 4>&2 2>>"$run/dbus.log"
  rc=$?
else
  # No bus at all: an address that leads nowhere, so that nothing autolaunches one.
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/no-bus
  wait_ready
  cd "$cwd" || fail "cannot enter $cwd"
  unset OLDPWD
  ts "CMD starts"
  env --default-signal "$@"
  rc=$?
fi
ts "CMD ended, status $rc"
exit $rc
