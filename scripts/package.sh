#!/usr/bin/env bash
# Builds the Debian package of Glyphfall from this tree into build-package/ and prints its path.
# Its library dependencies come from the binary (dpkg-shlibdeps), the font one from the build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGLYPHFALL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target glyphfall glyphfall_manual
rm -f "$dir"/glyphfall_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/glyphfall_*.deb
