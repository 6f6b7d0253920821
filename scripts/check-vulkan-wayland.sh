#!/usr/bin/env bash
# The Vulkan device's frames as a Wayland compositor shows them: headless sway with one 640x360
# output and no borders, the Wayland presentation test's toplevel filling it, and a screenshot
# (grim) that must show rain: green well above red and blue on average, most pixels black.
#   scripts/check-vulkan-wayland.sh [BUILD_DIR]   the screenshot is kept as BUILD_DIR/vulkan-wayland.png
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# shellcheck source=scripts/compositor.sh
. scripts/compositor.sh
trap compositor_stop EXIT
config=$(mktemp)
printf 'output HEADLESS-1 mode 640x360\ndefault_border none\n' >"$config"
sway_start "$config"
rm -f "$config"
shot="$PWD/$build/vulkan-wayland.png"
rm -f "$shot"
WAYLAND_DISPLAY=$WAYLAND_SOCKET GLYPHFALL_WAYLAND_SCREENSHOT=$shot timeout -k 10 120 \
  "$build/tests/gpu/vulkan/tests_gpu_vulkan" --gtest_filter='WaylandPresent.ShowsFrames*' >/dev/null
[ -s "$shot" ] || { echo "check-vulkan-wayland: no screenshot" >&2; exit 1; }
means=$(convert "$shot" -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:)
lit=$(convert "$shot" -separate -evaluate-sequence max -threshold 4% -format '%[fx:mean]' info:)
if ! awk -v lit="$lit" -v means="$means" 'BEGIN { split(means, m, " ")
       exit !(m[2] > 0.004 && m[2] > 2 * m[1] && m[2] > 2 * m[3] && lit < 0.5) }'; then
  echo "check-vulkan-wayland: the screenshot shows no rain (means $means, lit $lit): $shot" >&2
  exit 1
fi
echo "check-vulkan-wayland: rain shown (means $means, lit $lit)"
