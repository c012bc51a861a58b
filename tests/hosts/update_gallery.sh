#!/usr/bin/env bash
# Copies the pictures of the last host matrix run (ctest -L hosts in build/test) into the
# README's gallery, one per host and set-up (xfce-systray-16px, plasma-2x): each style at 42, 128
# and 1234 ms, the panel at 100 % beside the item at 4×, and the open menu.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p docs/gallery
found=0
for picture in build/test/tests/hosts/screenshots/*/gallery-*.png; do
  [ -f "$picture" ] || continue
  name=$(basename "$picture")
  cp "$picture" "docs/gallery/${name#gallery-}"
  found=$((found + 1))
done
[ "$found" -gt 0 ] || { echo "no pictures: run ctest -L hosts in build/test first" >&2; exit 1; }
# They are already 256-colour crops; optipng (scripts/setup.sh installs it) packs them tighter
# without changing a pixel. Without it they are kept as they are.
if command -v optipng >/dev/null; then
  optipng -quiet -o5 -strip all docs/gallery/*.png
fi
ls -l docs/gallery
