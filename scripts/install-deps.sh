#!/usr/bin/env bash
# Installs the Debian 12 packages Glyphfall needs, only those that are missing. Root installs
# them directly; anyone else through sudo, asked for only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  # The house format, checked by the test command.
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libpcg-cpp-dev
  # The frame counts under callgrind (bench_counts, its instrumentation switches).
  valgrind
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # The glyph fonts the package accepts, each tested alone.
  fonts-noto-cjk fonts-ipafont-gothic fonts-vlgothic
  # The font lookup's test catalogs: a fallback face with kana but no Latin letters.
  fonts-droid-fallback
  libpng-dev libglib2.0-dev libgtk-4-dev
  libx11-dev libxext-dev libxrandr-dev libxss-dev
  xvfb xauth x11-utils
  # A real X.Org server for the display-power tests, on a video driver the tests build from
  # the server's driver headers (Xvfb has no DPMS).
  xserver-xorg-core xserver-xorg-dev
  # The Wayland host: client library, protocol descriptions and scanner, keymaps; the
  # compositors it is tried under, their screenshots and injected input.
  libwayland-dev wayland-protocols plasma-wayland-protocols libxkbcommon-dev
  sway weston grim wtype
  # The package and its checks; the screen-saver daemon the program runs under.
  dpkg-dev lintian desktop-file-utils libxml2-utils man-db imagemagick
  xscreensaver x11-xserver-utils x11-apps xdotool
  # The other screen-saver hosts the program is tried under: mate-screensaver in a D-Bus session
  # of its own with dconf behind gsettings, its preferences read through the accessibility bus.
  mate-screensaver xsecurelock dbus-daemon dbus-x11 dconf-service dconf-gsettings-backend
  libglib2.0-bin at-spi2-core python3-gi
  # The settings-file fuzzer's clang build.
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # The Vulkan device: loader and headers, the CPU driver the tests run on, validation, glslc.
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers glslc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing the missing packages: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These packages are missing and sudo is not installed; as root, run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
# env inside sudo: sudo drops the caller's environment.
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
