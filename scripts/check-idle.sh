#!/usr/bin/env bash
# Runs `glyphfall --idle 1` under a headless sway (its idle notice, org_kde_kwin_idle in sway
# 1.7): a window that inhibits idleness (sway's inhibit_idle) keeps the rain away while the
# waiting program uses no processor time; with the window gone the rain comes, a key (wtype)
# ends it, and it comes again. The same cycle on X11 is tested in tests/app/IdleModeTest.cpp.
# With GLYPHFALL_SHOTS=DIR it keeps the screenshots there.
#   usage: scripts/check-idle.sh PATH/TO/glyphfall
set -euo pipefail
binary=$(realpath "$1")
cd "$(dirname "$0")/.."
source scripts/compositor.sh
for tool in sway swaymsg grim wtype weston-flower convert; do
  command -v "$tool" >/dev/null || { echo "check-idle: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
program=""
flower=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  [ -n "$flower" ] && kill "$flower" 2>/dev/null || true
  compositor_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-idle: $*" >&2; exit 1; }

# Every window sway shows holds idleness off, as a video player's would.
echo 'for_window [title=".*"] inhibit_idle open' >"$work/sway.config"
sway_start "$work/sway.config" || fail "sway did not start"

shots=0
# Rain: mostly black with green glyphs; sway's own background is grey, the flower window white.
rain_shown() {
  shots=$((shots + 1))
  as_compositor_user grim "$COMPOSITOR_DIR/shot.png" || return 1
  cp "$COMPOSITOR_DIR/shot.png" "$work/shot.png"
  [ -n "${GLYPHFALL_SHOTS:-}" ] && cp "$work/shot.png" "$GLYPHFALL_SHOTS/idle-$shots.png"
  convert "$work/shot.png" -format '%[fx:mean.r < 0.05 && mean.g > 1.5 * mean.r && mean.g > 0.002 ? 1 : 0]' info: |
    grep -qx 1
}
# wait_for yes|no SECONDS
wait_for() {
  local want=$1 tenths=$(($2 * 10))
  for _ in $(seq "$tenths"); do
    if rain_shown; then [ "$want" = yes ] && return 0; else [ "$want" = no ] && return 0; fi
    sleep 0.1
  done
  return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

as_compositor_user weston-flower >/dev/null 2>&1 &
flower=$!
sleep 1
env -u DISPLAY WAYLAND_DISPLAY="$WAYLAND_SOCKET" XDG_RUNTIME_DIR="$COMPOSITOR_DIR" \
  "$binary" --idle 1 --display-server wayland --device soft 2>"$work/err" &
program=$!

sleep 0.5
before=$(cpu_ticks "$program")
for _ in 1 2 3; do
  sleep 1
  rain_shown && fail "the rain came although a window inhibits idleness"
done
used=$(($(cpu_ticks "$program") - before))
echo "check-idle: waiting, inhibited: $used CPU ticks in 3 s"
[ "$used" -le 2 ] || fail "waiting used $used ticks of CPU time in 3 s"

# $flower is the subshell that started it: sway closes the window, which ends the client.
swaymsg -s "$SWAYSOCK" '[title=".*"] kill' >/dev/null
wait "$flower" 2>/dev/null || true
flower=""
wait_for yes 10 || fail "no rain after the inhibiting window went: $(cat "$work/err")"
echo "check-idle: rain once the inhibitor is gone"
for key in a b; do
  # wtype's keyboard is the seat's only one, and new with each call: the pause lets sway give
  # the surface keyboard focus before the press, which would otherwise come inside the focus
  # event as a key already down (a press the program rightly does not take for one).
  sleep 0.5
  as_compositor_user wtype -s 300 "$key"
  wait_for no 5 || fail "a key did not end the rain"
  kill -0 "$program" || fail "the program ended with the rain: $(cat "$work/err")"
  wait_for yes 10 || fail "no rain again after the key: $(cat "$work/err")"
  echo "check-idle: key '$key' ended the rain, and it came again"
done

kill -TERM "$program"
status=0
wait "$program" || status=$?
program=""
[ "$status" -eq 0 ] || fail "status $status on SIGTERM: $(cat "$work/err")"
[ -s "$work/err" ] && fail "said on standard error: $(cat "$work/err")"
echo "check-idle: ok"
