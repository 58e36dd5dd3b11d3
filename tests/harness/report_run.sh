#!/bin/sh
# Says what the harness run around it made, for cleanup_check.sh, in one line:
#   run: USER UID DIRECTORY PID...
# the run's directory, then, outside test-hosts (which gives its runs a PID namespace of their
# own), the caller's pid and those of the session bus and the keyring.
pids=
if [ -n "${DRELM_E2E_DIR-}" ]; then
  dir=${DRELM_E2E_DIR%/e2e}
else
  dir=${XDG_RUNTIME_DIR%/run}
  pids=$PPID
fi
if [ -n "$pids" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS-}" ]; then
  for name in org.freedesktop.DBus org.freedesktop.secrets; do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" | awk '/uint32/ { print $2 }')
    pids="$pids $pid"
  done
fi
echo "run: $(id -un) $(id -u) $dir $pids"
