#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tobrel need.
# Idempotent: a second run installs nothing. Usage: scripts/setup.sh [run|package|test]
set -euo pipefail

profile=${1:-test}

run_pkgs=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libssl-dev
  qt6-base-dev qt6-wayland libfontconfig-dev libxcb1-dev zlib1g-dev
  iputils-ping fonts-noto-color-emoji dbus
)
# Making the Debian package: dpkg-shlibdeps works out its dependencies, file finds what to ask.
package_pkgs=(dpkg-dev file)
test_pkgs=(
  clang-14 libclang-rt-14-dev clang-format-14
  libgtest-dev libgmock-dev openssl python3 curl
  xvfb xauth x11-utils xdotool imagemagick libglib2.0-bin
  xfce4-panel xfce4-indicator-plugin ayatana-indicator-application lxqt-panel
  desktop-file-utils groff-base man-db
  # The package stage: lintian, hardening-check (devscripts), the metainfo's validator; and the
  # shells whose completion is tried.
  lintian devscripts appstream
  bash-completion zsh fish
  iproute2 util-linux
  # The host matrix (tests/hosts): each panel, its screenshots and its bus (busctl); Plasma
  # nested on Wayland (kwin-wayland, and Qt 5's Wayland platform for kded and plasmashell).
  gnome-shell gnome-shell-extension-appindicator
  plasma-workspace plasma-desktop kwin-x11 kwin-wayland qtwayland5
  sway waybar grim
  mate-panel trayer
  cinnamon xapp-sn-watcher budgie-desktop enlightenment icewm fluxbox
  systemd fonts-dejavu-core
  # Packing the gallery's pictures (tests/hosts/update_gallery.sh).
  optipng
)

pkgs=("${run_pkgs[@]}")
case "$profile" in
  run) ;;
  package) pkgs+=("${package_pkgs[@]}") ;;
  test) pkgs+=("${package_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "setup: unknown profile $profile (run, package or test)" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# A package the lists do not know yet means they are stale or were never fetched.
for p in "${missing[@]}"; do
  if ! apt-cache show "$p" >/dev/null 2>&1; then
    "${sudo[@]}" apt-get update -q
    break
  fi
done

echo "setup: installing ${missing[*]}"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
