#!/usr/bin/env bash
# Installs the Debian 12 packages Glyphfall needs, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libpcg-cpp-dev
  libfreetype-dev libfontconfig-dev fonts-noto-cjk fonts-dejavu-core
  libpng-dev libglib2.0-dev libgtk-4-dev
  libx11-dev libxext-dev libxrandr-dev
  xvfb xauth x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
