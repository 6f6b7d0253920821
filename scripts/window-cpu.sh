#!/usr/bin/env bash
# CPU the full-screen host costs: starts a private Xvfb screen of the given size, runs
# `glyphfall --fullscreen` on it, lets the rain settle, then reads the process's user + system
# time from /proc/PID/stat over the measuring time and prints it per second and per frame at
# 60 frames a second, with the device's thread count left to adapt (GLYPHFALL_GPU_THREADS unset)
# unless the caller sets it.
# Usage: scripts/window-cpu.sh [WIDTHxHEIGHT] [SECONDS] [BUILD_DIR]
set -euo pipefail
size=${1:-1920x1080}
seconds=${2:-15}
build=${3:-build}
program="$build/app/glyphfall"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }

display=":$((200 + RANDOM % 100))"
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

DISPLAY="$display" XDG_CONFIG_HOME="$(mktemp -d)" GSETTINGS_BACKEND=memory "$program" --fullscreen >/dev/null 2>&1 &
pid=$!
sleep 4  # the rain fills the screen and the thread count settles

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$pid/status"; }
c0=$(cpu)
t0=$(date +%s.%N)
sleep "$seconds"
c1=$(cpu)
t1=$(date +%s.%N)
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v size="$size" -v th="$(threads)" 'BEGIN {
  cores = (c1 - c0) / hz / (t1 - t0)
  printf "%s: %.3f cores, %.2f ms CPU per frame at 60 fps (%d threads in the process)\n", size, cores, cores * 1000 / 60, th
}'
