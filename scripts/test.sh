#!/usr/bin/env bash
# Installs what is missing, builds the normal (Release), AddressSanitizer + UndefinedBehavior-
# Sanitizer and ThreadSanitizer configurations, and runs the whole test suite (the last without
# the GTK and X11 host, whose libraries TSan cannot see into).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Formatting first: it takes seconds, and a tree that fails it fails whatever else passes.
scripts/check-format.sh

jobs=$(nproc)
xvfb_pid=""
# shellcheck source=scripts/compositor.sh
. scripts/compositor.sh
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  compositor_stop
}
trap cleanup EXIT
# The options window and host program tests need a display: start our own.
if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
export XDG_CONFIG_HOME="$(mktemp -d)"
export GSETTINGS_BACKEND=memory
# Xvfb has no GPU: GTK drawing through Mesa's GL driver only adds a driver that leaks at exit
# (LeakSanitizer cannot name it once it is unloaded); its software drawing shows the same window.
export GDK_DEBUG=gl-disable

configure_and_test() {
  local dir=$1; shift
  local ctest_args=$1; shift
  cmake -S . -B "$dir" -DGLYPHFALL_WERROR=ON "$@"
  cmake --build "$dir" -j"$jobs"
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 $ctest_args
}

# The sanitizer configurations keep their hosts on X11, but the Vulkan device's Wayland tests
# present to a compositor or skip: those run apart, under a headless sway of their own (and
# --no-tests=error: a renamed suite must not drop out unseen).
wayland_tests='^WaylandPresent\.'
not_wayland="-E $wayland_tests"
wayland_tests_alone() {
  local dir=$1
  sway_start /dev/null
  WAYLAND_DISPLAY=$WAYLAND_SOCKET ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 \
    -R "$wayland_tests" --no-tests=error
  compositor_stop
}

# Release is what users and scripts/run.sh build, and -O3 is where GCC warns most (its inlining
# finds more); -O2 code is built and run by the ThreadSanitizer configuration.
# The Vulkan device's Wayland tests present to a headless sway of their own (they skip without
# WAYLAND_DISPLAY); only this run sees it, so the other configurations' hosts stay on X11.
sway_start /dev/null
WAYLAND_DISPLAY=$WAYLAND_SOCKET configure_and_test build "" -DCMAKE_BUILD_TYPE=Release
compositor_stop
# What the compositor shows of a Vulkan-presented toplevel.
scripts/check-vulkan-wayland.sh build
# The Debian package, and the program under the real screen-saver daemon.
scripts/check-package.sh
# The daemon check times the module's first frames; on a machine without a GPU `auto` may load a
# CPU Vulkan driver only to take the software device, which delays the start enough to race the
# check's screenshots. It runs the software device itself.
# Bounded: a daemon or server that hangs fails the run in minutes rather than at CI's limit.
GLYPHFALL_DEVICE=soft timeout -k 20 300 scripts/check-daemon.sh build/app/glyphfall
# The same under mate-screensaver (and its preferences) and xsecurelock, the program found where
# each host looks for screen savers.
GLYPHFALL_DEVICE=soft timeout -k 20 300 scripts/check-hosts.sh build/app/glyphfall
# The native Wayland host under headless sway and weston, by what their screenshots show.
timeout -k 20 300 scripts/check-wayland.sh build/app/glyphfall
# --idle under a headless sway: its idle notice, an inhibiting window, a key ending the rain.
timeout -k 20 180 scripts/check-idle.sh build/app/glyphfall
# GLYPHFALL_DEVICE=soft: the host program's choice of device would load the CPU Vulkan driver
# (and LLVM) just to find it is no GPU, and the leak scan at exit over all of that takes the
# program past its third of a second to stop on a signal. The Vulkan tests make their device
# themselves and run here all the same.
with_asan() {
  GLYPHFALL_DEVICE=soft \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$@"
}
with_asan configure_and_test build-asan "$not_wayland" -DCMAKE_BUILD_TYPE=Debug -DGLYPHFALL_SANITIZE=address \
  -DGLYPHFALL_BUILD_BENCH=OFF
with_asan wayland_tests_alone build-asan
# Without the host the ThreadSanitizer build has no Wayland tests to run apart.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp \
  configure_and_test build-tsan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLYPHFALL_SANITIZE=thread \
    -DGLYPHFALL_BUILD_BENCH=OFF -DGLYPHFALL_BUILD_HOST=OFF
# The settings-file fuzzer: a small clang build of its own, run for a bounded time from the seed
# files (its findings stay in build-fuzz/corpus between runs).
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DGLYPHFALL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLYPHFALL_BUILD_FUZZ=ON \
  -DGLYPHFALL_BUILD_HOST=OFF -DGLYPHFALL_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz -j"$jobs" --target settings_fuzz
mkdir -p build-fuzz/corpus
build-fuzz/tests/fuzz/settings_fuzz -max_total_time="${GLYPHFALL_FUZZ_SECONDS:-60}" -timeout=10 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus
