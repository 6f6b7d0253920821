#!/usr/bin/env bash
# What the full-screen host costs per presented frame, against the same frames drawn headless:
# starts a private Xvfb screen of the given size and three runs of the same size and seed on the
# software device:
#   - window:   `glyphfall --fullscreen` on that screen;
#   - headless: `glyphfall --headless`, frames back to back (the steady-state frame);
#   - paced:    the same, each frame 1/60 s after the one before (GLYPHFALL_PACE=1), as the window
#               draws them but with no window, no X server and no frame put anywhere;
# lets each rain fill its screen (25 s of media time), then measures them in turn, BLOCKS rounds
# of SECONDS each, the other two stopped (SIGSTOP) meanwhile so that none disturbs another:
#   - the CPU per presented frame and the frame rate, from each run's stats lines
#     (GLYPHFALL_STATS), which carry the count and the process's CPU time read at one instant;
#   - per round, window / headless (what the window costs beyond the frame), and its two parts:
#     window / paced (the host's own work: events, puts, wake-ups) and paced / headless (what the
#     same frames cost when they come 1/60 s apart rather than back to back);
#   - the window's threads that used CPU (an idle worker uses none).
# Rounds in quick turns compare the same moment of a machine whose speed varies by half within
# the hour; the medians and the spread over the rounds are the figures to keep.
# The device's thread count is left to adapt (GLYPHFALL_GPU_THREADS unset) unless the caller sets
# it, for all three; GLYPHFALL_DEVICE may choose another device; GLYPHFALL_SEED the seed (1).
# Usage: scripts/window-cpu.sh [WIDTHxHEIGHT] [SECONDS] [BUILD_DIR] [BLOCKS]
set -euo pipefail
size=${1:-1920x1080}
seconds=${2:-5}
build=${3:-build}
blocks=${4:-6}
seed=${GLYPHFALL_SEED:-1}
# The rain fills the screen over some 20 seconds of media time (frames grow dearer until then)
# and the thread count settles; GLYPHFALL_SETTLE_SECONDS shortens the wait for a quick look.
settle=${GLYPHFALL_SETTLE_SECONDS:-25}
program="$build/app/glyphfall"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }

display=":$((200 + RANDOM % 100))"
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids=()
work=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do
    kill -CONT "$p" 2>/dev/null || true
    kill "$p" 2>/dev/null || true
  done
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

lines() { grep -c '^glyphfall: stats' "$1" || true; }
# The frames presented by the last stats line so far (0 before the first).
presented() {
  local n
  n=$(grep '^glyphfall: stats' "$1" | tail -n 1 | sed 's/.*presented=\([0-9]*\).*/\1/')
  echo "${n:-0}"
}
# Frames, seconds and CPU seconds between stats lines A + 1 and B of a log.
span() {
  awk -v a="$(($2 + 1))" -v b="$3" '/^glyphfall: stats/ {
      ++n
      for (i = 3; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
      if (n == a) { f0 = v["presented"]; t0 = v["t"]; c0 = v["cpu"] }
      if (n == b) { f1 = v["presented"]; t1 = v["t"]; c1 = v["cpu"] }
    }
    END { if (b > a) print f1 - f0, t1 - t0, c1 - c0; else print 0, 0, 0 }' "$1"
}
# Starts one run in the background (exec, so that its id is the program's own, the one to stop)
# and lets it draw 25 s of media time alone before stopping it.
start() {
  local name=$1
  shift
  (
    export XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory GLYPHFALL_STATS=1
    export GLYPHFALL_DEVICE="${GLYPHFALL_DEVICE:-soft}"
    exec env "$@" "$program" --seed "$seed" ${args[$name]} >/dev/null 2>"$work/$name.log"
  ) &
  pid[$name]=$!
  pids+=("$!")
  until [ "$(presented "$work/$name.log")" -ge $((settle * 60)) ]; do
    kill -0 "${pid[$name]}" 2>/dev/null || { echo "$name ended:" >&2; cat "$work/$name.log" >&2; exit 1; }
    sleep 0.2
  done
  kill -STOP "${pid[$name]}"
}
# Lets a stopped run go on for SECONDS and prints what it presented then (after a second of
# warming up: its caches went cold while it was stopped).
measure() {
  local name=$1 a b
  kill -CONT "${pid[$name]}"
  sleep 1
  a=$(lines "$work/$name.log")
  sleep "$seconds"
  b=$(lines "$work/$name.log")
  kill -STOP "${pid[$name]}"
  span "$work/$name.log" "$a" "$b"
}
threadTicks() { for t in /proc/"${pid[window]}"/task/*; do awk '{ print FILENAME, $14 + $15 }' "$t/stat"; done 2>/dev/null; }

declare -A pid args
args[headless]="--headless --frames 10000000 --size $size"
args[paced]="--headless --frames 10000000 --size $size"
args[window]="--fullscreen"
start headless GLYPHFALL_PACE=0
start paced GLYPHFALL_PACE=1
start window DISPLAY="$display"

threadTicks >"$work/threads0"
: >"$work/rounds"
for i in $(seq "$blocks"); do
  row=""
  for name in window headless paced; do
    read -r f t c < <(measure "$name")
    if [ "$f" -le 0 ]; then
      echo "round $i: no frames counted for the $name run" >&2
      exit 1
    fi
    row="$row $f $t $c"
  done
  echo "$row" >>"$work/rounds"
done
threadTicks >"$work/threads1"
busy=$(awk 'NR == FNR { before[$1] = $2; next } $2 > before[$1] { n++ } END { print n + 0 }' "$work/threads0" "$work/threads1")
total=$(wc -l <"$work/threads1")

awk -v size="$size" -v busy="$busy" -v total="$total" -v threads="${GLYPHFALL_GPU_THREADS:-adaptive}" '
  function median(x, n,   i, j, t, y) {
    for (i = 1; i <= n; ++i) y[i] = x[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && y[j - 1] > y[j]; --j) { t = y[j]; y[j] = y[j - 1]; y[j - 1] = t }
    return n % 2 ? y[(n + 1) / 2] : (y[n / 2] + y[n / 2 + 1]) / 2
  }
  function low(x, n,   i, m) { m = x[1]; for (i = 2; i <= n; ++i) if (x[i] < m) m = x[i]; return m }
  function high(x, n,   i, m) { m = x[1]; for (i = 2; i <= n; ++i) if (x[i] > m) m = x[i]; return m }
  {
    ++n
    w[n] = 1000 * $3 / $1; h[n] = 1000 * $6 / $4; p[n] = 1000 * $9 / $7
    fps[n] = $1 / $2; cores[n] = $3 / $2
    wh[n] = w[n] / h[n]; wp[n] = w[n] / p[n]; ph[n] = p[n] / h[n]
    printf "  round %d: window %.2f ms (%.1f fps), headless %.2f ms, paced %.2f ms: window / headless %.3f\n",
      n, w[n], fps[n], h[n], p[n], wh[n]
  }
  END {
    printf "%s, device threads %s, %d rounds: CPU per presented frame, medians\n", size, threads, n
    printf "  window %.2f ms (%.1f fps, %.3f cores), headless %.2f ms, paced %.2f ms\n",
      median(w, n), median(fps, n), median(cores, n), median(h, n), median(p, n)
    printf "  window / headless %.3f (%.3f to %.3f)\n", median(wh, n), low(wh, n), high(wh, n)
    printf "  window / paced    %.3f (%.3f to %.3f): the host'"'"'s own work\n", median(wp, n), low(wp, n), high(wp, n)
    printf "  paced / headless  %.3f (%.3f to %.3f): frames 1/60 s apart\n", median(ph, n), low(ph, n), high(ph, n)
    printf "  %d of the window'"'"'s %d threads used CPU\n", busy, total
  }' "$work/rounds"
