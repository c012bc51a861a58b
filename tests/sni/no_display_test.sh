#!/usr/bin/env bash
# The real program where no Qt platform can start: one line on stderr and status 1, never
# Qt's abort. Runs inside tests/support/run-in-session.sh with TOBREL_NO_X set.
# Usage: no_display_test.sh PROGRAM
set -uo pipefail

program=$1
failed=0
unset DISPLAY WAYLAND_DISPLAY
for platform in xcb wayland 'wayland;xcb'; do
  err=$(QT_QPA_PLATFORM=$platform timeout 20 "$program" 2>&1 >/dev/null)
  status=$?
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] || [[ "$err" != "tobrel: "* ]]; then
    echo "FAIL ($platform): status $status, $lines lines on stderr:" >&2
    printf '%s\n' "$err" >&2
    failed=1
  fi
done
exit $failed
