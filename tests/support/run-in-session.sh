#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: its own HOME and XDG folders, a private
# D-Bus session bus and, unless TOBREL_NO_X is set, an Xvfb server on a free display.
# Everything started here is stopped when the command ends; its exit status is passed on.
set -euo pipefail

tmp=$(mktemp -d /tmp/tobrel-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache \
  XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER DESKTOP_SESSION XDG_CURRENT_DESKTOP WAYLAND_DISPLAY

# Services the bus starts on demand inherit the environment above, so start it after.
{ read -r DBUS_SESSION_BUS_ADDRESS; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS
pids+=("$bus_pid")

if [ -z "${TOBREL_NO_X:-}" ]; then
  exec {fd}<> <(:)
  # TOBREL_X_NORESET keeps the server up between clients, as a desktop's is (the panel and the
  # window manager stay connected): without it, every program that ends as the last client
  # makes Xvfb reset and compile its keymap again, which the next one to connect waits for.
  Xvfb -displayfd "$fd" -screen 0 "${TOBREL_SCREEN:-640x400x24}" -nolisten tcp \
    ${TOBREL_X_NORESET:+-noreset} >"$tmp/xvfb.log" 2>&1 &
  pids+=("$!")
  read -r -t 20 -u "$fd" display || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
  export DISPLAY=:$display
  export QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi

set +e
"$@"
status=$?
set -e
exit $status
