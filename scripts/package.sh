#!/usr/bin/env bash
# Builds the Debian package and prints its path.
#   scripts/package.sh             a release build of its own in build/package
#   scripts/package.sh BUILD_DIR   the program of a build that exists already (CI passes
#                                  build/test: optimised, with the same hardening)
# The program is stripped, and the package installs under /usr whatever the build's prefix is.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh package
build=${1:-build/package}
if [ $# -eq 0 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOBREL_BUILD_TESTS=OFF \
    >/dev/null
fi
[ -f "$build/CPackConfig.cmake" ] || { echo "package: $build is not a configured build" >&2; exit 1; }
cmake --build "$build" -j "${TOBREL_JOBS:-$(nproc)}" >/dev/null
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
ls "$build"/package/*.deb
