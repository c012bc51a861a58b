#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only link is the loopback, up. When
# no namespace can be made this fails: the tests that use it change links, addresses and
# routes, and must never do that to the machine's own network.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  exec unshare --net -- "$0" --inside "$@"
fi
shift
ip link set lo up
exec "$@"
