#!/usr/bin/env bash
# Installs what is missing, builds, and runs Glyphfall.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target glyphfall
exec build/app/glyphfall "$@"
