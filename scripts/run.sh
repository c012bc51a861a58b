#!/usr/bin/env bash
# Installs what is needed, builds Tobrel and starts it in the current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOBREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/tobrel ]; then
  echo "run: the desktop program is not built yet" >&2
  exit 1
fi
exec build/release/tobrel "$@"
