#!/usr/bin/env bash
# Installs what is missing, builds, and runs Glyphfall as the user who started the script.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  # Settings would land in root's home and the X server would refuse root's client.
  echo "Run this as yourself, without sudo: it asks for sudo itself, only to install missing packages." >&2
  exit 2
fi
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target glyphfall
exec build/app/glyphfall "$@"
