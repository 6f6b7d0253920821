#!/usr/bin/env bash
# CPU the full-screen host costs per presented frame: starts a private Xvfb screen of the given
# size, runs `glyphfall --fullscreen` on it with the software device, lets the rain settle (20 s), then
# measures over SECONDS:
#   - the process's user + system time from /proc/PID/stat, as cores;
#   - the frames the host put to its window, from its stats lines (GLYPHFALL_STATS), each of which
#     carries the count and the process's CPU time read at one instant, so the CPU per presented
#     frame and the frame rate come from the same interval;
#   - the threads that used CPU in that time (an idle worker uses none).
# The device's thread count is left to adapt (GLYPHFALL_GPU_THREADS unset) unless the caller sets
# it; GLYPHFALL_DEVICE may choose another device.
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
log=$(mktemp)
config=$(mktemp -d)
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$log" "$config"
}
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

DISPLAY="$display" XDG_CONFIG_HOME="$config" GSETTINGS_BACKEND=memory GLYPHFALL_STATS=1 \
  GLYPHFALL_DEVICE="${GLYPHFALL_DEVICE:-soft}" "$program" --fullscreen >/dev/null 2>"$log" &
pid=$!
# The rain fills the screen over some 20 seconds (frames grow dearer until then) and the thread
# count settles; GLYPHFALL_SETTLE_SECONDS shortens the wait for a quick look.
sleep "${GLYPHFALL_SETTLE_SECONDS:-20}"

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# Per thread: its CPU ticks so far.
threadTicks() { for t in /proc/"$pid"/task/*; do awk '{ print FILENAME, $14 + $15 }' "$t/stat"; done 2>/dev/null; }
stats() { grep -c '^glyphfall: stats' "$log" || true; }
c0=$(cpu)
t0=$(date +%s.%N)
threadTicks >"$log.threads0"
first=$(stats)
sleep "$seconds"
c1=$(cpu)
t1=$(date +%s.%N)
threadTicks >"$log.threads1"
last=$(stats)
busy=$(awk 'NR == FNR { before[$1] = $2; next } $2 > before[$1] { n++ } END { print n + 0 }' "$log.threads0" "$log.threads1")
total=$(wc -l <"$log.threads1")
rm -f "$log.threads0" "$log.threads1"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""

awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v size="$size" -v busy="$busy" -v total="$total" \
    -v first="$first" -v last="$last" '
  /^glyphfall: stats/ {
    ++n
    for (i = 3; i <= NF; ++i) { split($i, kv, "="); v[n, kv[1]] = kv[2] }
  }
  END {
    cores = (c1 - c0) / hz / (t1 - t0)
    printf "%s: %.3f cores from /proc over %.1f s; %d of %d threads used CPU\n", size, cores, t1 - t0, busy, total
    # The stats lines written after the first read and up to the last one: the same interval.
    a = first + 1; b = last
    if (b <= a) { print "  no presented frames counted (is the window shown?)"; exit 1 }
    frames = v[b, "presented"] - v[a, "presented"]
    dt = v[b, "t"] - v[a, "t"]
    dc = v[b, "cpu"] - v[a, "cpu"]
    if (frames <= 0) { print "  no frames presented in the interval"; exit 1 }
    printf "  %d frames presented in %.1f s (%.1f fps): %.2f ms CPU per presented frame\n", frames, dt, frames / dt, 1000 * dc / frames
  }' "$log"
