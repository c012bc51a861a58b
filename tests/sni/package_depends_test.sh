#!/usr/bin/env bash
# Builds the .deb from the build tree and checks that it brings what the tray item needs at
# run time on every desktop: Qt's Wayland plugin (sway + waybar have no X server), the
# colour-emoji font and the ping tool.
# Usage: package_depends_test.sh BUILD_DIR
set -euo pipefail

build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in qt6-wayland fonts-noto-color-emoji iputils-ping; do
  if ! grep -qE "(^|, )$package( |,|$)" <<<"$depends"; then
    echo "FAIL: $package is not in Depends: $depends" >&2
    exit 1
  fi
done
