#!/usr/bin/env bash
# Runs a glyphfall binary under headless Wayland compositors and looks at what they show. Under
# sway (pixman, wlroots' layer-shell): the window draws moving rain, and nothing once hidden on
# another workspace; o opens the options window transient for it, f makes it full screen and
# back, q and the compositor's close end it; a forced Vulkan device presents in the window and
# draws nothing hidden; --fullscreen draws rain on every output, follows an output added, lets
# go of one that goes away (in a sway nested in sway) and ends on an injected key;
# --background draws under a window. Without X, --display-server x11 is a clear error, and so
# is a forced Wayland without a compositor. Under weston (xdg-shell only): --fullscreen draws
# rain through full-screen toplevels, --background is refused with one line. Every step is
# bounded; each prints what it checked.
#   usage: scripts/check-wayland.sh PATH/TO/glyphfall
set -euo pipefail
binary=$(realpath "$1")
cd "$(dirname "$0")/.."
for tool in sway weston grim swaymsg wtype weston-screenshooter convert python3 setpriv; do
  command -v "$tool" >/dev/null || { echo "check-wayland: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
# shellcheck source=scripts/compositor.sh
. scripts/compositor.sh

work=$(mktemp -d /tmp/glyphfall-wayland-XXXXXX)
chmod 755 "$work"
program_pid=""
finish() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null || true
  compositor_stop
  # GLYPHFALL_SHOTS=DIR keeps the screenshots there.
  [ -n "${GLYPHFALL_SHOTS:-}" ] && mkdir -p "$GLYPHFALL_SHOTS" && cp "$work"/*.png "$GLYPHFALL_SHOTS"/ 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "check-wayland: FAIL: $*" >&2; exit 1; }
ok() { echo "check-wayland: ok: $*"; }

# Gone, or a zombie: it has ended, whether or not someone reaps it.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The program as root, reaching the compositor through the socket's full path (GTK, for the
# options window, wants the runtime folder as well); the software device, whose frames every
# compositor here can show.
runs=0
start() {
  runs=$((runs + 1))
  WAYLAND_DISPLAY=$WAYLAND_SOCKET XDG_RUNTIME_DIR=$COMPOSITOR_DIR GLYPHFALL_DEVICE=soft DISPLAY="" \
    "$binary" --seed 7 "$@" >"$work/program-$runs.log" 2>&1 &
  program_pid=$!
}
log() { cat "$work/program-$runs.log"; }
stop_program() {
  [ -n "$program_pid" ] || return 0
  kill -TERM "$program_pid" 2>/dev/null || true
  for _ in $(seq 50); do running "$program_pid" || break; sleep 0.1; done
  running "$program_pid" && fail "the program did not end on SIGTERM"
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}
# Waits up to $2 tenths of a second for the program to end; its status in $status.
ends_within() {
  for _ in $(seq "$2"); do running "$1" || break; sleep 0.1; done
  running "$1" && return 1
  status=0
  wait "$1" || status=$?
  program_pid=""
}

# Pixels in the rain's colour: the channel named by $2 (r or g) bright, the other two at most
# half of it. A screenshot as raw RGB, counted in Python.
count_lit() {
  convert "$1" -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
r, g, b = data[0::3], data[1::3], data[2::3]
main, o1, o2 = (g, r, b) if sys.argv[1] == "g" else (r, g, b)
print(sum(1 for m, x, y in zip(main, o1, o2) if m >= 120 and 2 * x <= m and 2 * y <= m))' "${2:-g}"
}
# A shot of the whole screen (sway: grim, optionally of one output) as the compositor's user.
shot() {
  local out=$1 output=${2:-}
  rm -f "$work/shot.png"
  if [ -n "$output" ]; then as_compositor_user grim -o "$output" - >"$work/shot.png" 2>/dev/null || return 1
  else as_compositor_user grim - >"$work/shot.png" 2>/dev/null || return 1; fi
  mv "$work/shot.png" "$out"
}
# At least 0.2 % of the picture lit in the rain's colour, within five seconds.
shows_rain() {
  local name=$1 output=${2:-} colour=${3:-g} lit=0 total
  for _ in $(seq 25); do
    shot "$work/$name.png" "$output" || { sleep 0.2; continue; }
    total=$(convert "$work/$name.png" -format '%w %h' info: | awk '{print $1 * $2}')
    lit=$(count_lit "$work/$name.png" "$colour")
    [ $((lit * 500)) -ge "$total" ] && { echo "$lit of $total pixels lit"; return 0; }
    sleep 0.2
  done
  echo "$lit pixels lit"
  return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

sway_config() {
  cat >"$work/sway.config" <<'CONFIG'
default_border pixel 2
CONFIG
}
sway_config

# --- sway: the window ---------------------------------------------------------------------
sway_start "$work/sway.config" || fail "sway did not start"
swaymsg() { as_compositor_user swaymsg "$@"; }
start
what=$(shows_rain window) || fail "the window shows no rain ($what)"
cp "$work/window.png" "$work/window-first.png"
sleep 0.5
shows_rain window >/dev/null || fail "the window's rain went away"
[ "$(compare -metric AE "$work/window-first.png" "$work/window.png" null: 2>&1 || true)" != 0 ] ||
  fail "the window's rain does not move"
ok "window mode draws moving rain ($what)"

# Another workspace hides the window: no frame callbacks, so no frames and no CPU.
swaymsg workspace 2 >/dev/null
sleep 1
before=$(cpu_ticks "$program_pid")
sleep 5
after=$(cpu_ticks "$program_pid")
running "$program_pid" || fail "the program ended while its window was hidden"
[ $((after - before)) -le 2 ] || fail "the hidden window cost $((after - before)) ticks of CPU in 5 s"
ok "a window on a hidden workspace costs $((after - before)) CPU ticks in 5 s"
swaymsg workspace 1 >/dev/null
what=$(shows_rain window-back) || fail "the window shows no rain after coming back ($what)"
ok "the window draws again when its workspace is shown ($what)"

stop_program

# o: the options window, over the rain, made transient for the rain's exported toplevel (GTK
# imports the handle and sets the rain as its parent: the protocol log shows it).
WAYLAND_DEBUG=1 start
shows_rain window-before-options >/dev/null || fail "the second window shows no rain"
as_compositor_user wtype -s 400 o
options=""
for _ in $(seq 30); do
  options=$(swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node, floating):
    if node.get("name", "").startswith("Glyphfall \u2013 Optionen"):
        print("floating" if floating else "tiled")
    for child in node.get("nodes", []): walk(child, floating)
    for child in node.get("floating_nodes", []): walk(child, True)
walk(json.load(sys.stdin), False)')
  [ -n "$options" ] && break
  sleep 0.2
done
[ "$options" = floating ] || fail "o: no options window floating over the rain ('$options'): $(log)"
what=$(shows_rain window-options) || fail "the rain stopped under the options window ($what)"
grep -q 'zxdg_exported_v2@[0-9]*\.handle' "$work/program-$runs.log" || fail "the rain's toplevel was not exported"
grep -q 'zxdg_imported_v[12]@[0-9]*\.set_parent_of' "$work/program-$runs.log" ||
  fail "the options window was not made transient for the exported rain"
ok "o opens the options window over the rain, transient for it, and the rain goes on ($what)"
stop_program

# f: full screen on and off; q quits; so does the compositor's close (swaymsg kill).
fullscreen_mode() {
  swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "org.glyphfall.Glyphfall" and not node.get("name", "").endswith("Optionen"):
        print(node.get("fullscreen_mode", 0))
    for child in node.get("nodes", []) + node.get("floating_nodes", []): walk(child)
walk(json.load(sys.stdin))'
}
waits_for_mode() {
  for _ in $(seq 30); do [ "$(fullscreen_mode)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
start
shows_rain window-keys >/dev/null || fail "the third window shows no rain"
as_compositor_user wtype -s 400 f
waits_for_mode 1 || fail "f did not make the window full screen (mode '$(fullscreen_mode)')"
what=$(shows_rain window-fullscreen) || fail "the window made full screen shows no rain ($what)"
as_compositor_user wtype -s 400 f
waits_for_mode 0 || fail "f again did not end full screen (mode '$(fullscreen_mode)')"
ok "f makes the window full screen and back, raining on ($what)"
as_compositor_user wtype -s 400 q
ends_within "$program_pid" 30 || fail "q did not end the window"
[ "$status" -eq 0 ] || fail "q ended the window with status $status"
start
shows_rain window-close >/dev/null || fail "the fourth window shows no rain"
swaymsg '[app_id="org.glyphfall.Glyphfall"]' kill >/dev/null
ends_within "$program_pid" 30 || fail "the compositor's close did not end the window"
[ "$status" -eq 0 ] || fail "the compositor's close ended the window with status $status"
ok "q and the compositor's close end the window (status 0)"

# The Vulkan device (where one can be forced: here Mesa's CPU driver) presents to the surface
# itself; the host's frame callbacks pace it all the same, so hidden it draws nothing either.
if "$binary" --list-devices 2>/dev/null | grep -q '^vulkan 0'; then
  runs=$((runs + 1))
  WAYLAND_DISPLAY=$WAYLAND_SOCKET XDG_RUNTIME_DIR=$COMPOSITOR_DIR DISPLAY="" \
    "$binary" --seed 7 --device vulkan >"$work/program-$runs.log" 2>&1 &
  program_pid=$!
  what=$(shows_rain window-vulkan) || fail "the Vulkan window shows no rain ($what): $(log)"
  if grep -q "using the software device" "$work/program-$runs.log"; then fail "no Vulkan device: $(log)"; fi
  swaymsg workspace 2 >/dev/null
  sleep 1
  before=$(cpu_ticks "$program_pid")
  sleep 5
  after=$(cpu_ticks "$program_pid")
  swaymsg workspace 1 >/dev/null
  [ $((after - before)) -le 2 ] || fail "the hidden Vulkan window cost $((after - before)) ticks of CPU in 5 s"
  ok "--device vulkan: rain in the window ($what), $((after - before)) CPU ticks in 5 s hidden"
  stop_program
else
  echo "check-wayland: skipped: no Vulkan device to force here, so the device presenting by itself was not tried"
fi

# --- sway: --fullscreen on two outputs, one added, one disabled, input ending it ----------
swaymsg create_output >/dev/null
outputs=$(swaymsg -t get_outputs | python3 -c 'import json,sys; print(" ".join(o["name"] for o in json.load(sys.stdin)))')
[ "$(echo "$outputs" | wc -w)" -eq 2 ] || fail "sway has outputs '$outputs', not two"
start --fullscreen
for output in $outputs; do
  what=$(shows_rain "fullscreen-$output" "$output") || fail "--fullscreen shows no rain on $output ($what)"
  ok "--fullscreen draws rain on $output ($what)"
done
swaymsg create_output >/dev/null
added=$(swaymsg -t get_outputs | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["name"])')
what=$(shows_rain "added-$added" "$added") || fail "the output $added added while running shows no rain ($what)"
ok "the output $added added while running gets rain ($what)"
first=${outputs%% *}
second=${outputs##* }
# Headless sway has no pointer (its seat offers none without input devices, and `swaymsg seat -
# cursor` moves nothing then), so the key is the input injected here: wtype's virtual keyboard.
stop_program
start --fullscreen
shows_rain "before-key" "$first" >/dev/null || fail "--fullscreen shows no rain before the key"
# wtype brings its keyboard along; the pause lets the seat offer it before the key, as with any
# keyboard that is there before the session.
as_compositor_user wtype -s 400 a
ends_within "$program_pid" 30 || fail "a key (wtype -s 400 a) did not end --fullscreen"
[ "$status" -eq 0 ] || fail "--fullscreen ended by a key exited with $status"
ok "a key ends --fullscreen (status 0)"

# --- sway: --background under a window ----------------------------------------------------
# A fresh workspace on the first output, focused, so that the window opens where the
# screenshots look.
swaymsg focus output "$first" >/dev/null
swaymsg workspace 5 >/dev/null
start --background
background_pid=$program_pid
what=$(shows_rain background "$first") || fail "--background shows no rain on the empty workspace ($what)"
ok "--background draws rain on an empty workspace ($what)"
program_pid=""
start --color ff2020
window_pid=$program_pid
what=$(shows_rain over-background "$first" r) || fail "the red window over the background shows no red rain ($what)"
green=$(count_lit "$work/over-background.png" g)
[ "$green" -lt 50 ] || fail "the background's green rain shows through the window ($green green pixels)"
ok "--background stays under a window ($what red, $green green)"
program_pid=$window_pid
stop_program
program_pid=$background_pid
running "$program_pid" || fail "--background ended"
stop_program

# --- sway in sway: an output that goes away --------------------------------------------------
# sway 1.7 cannot disable a headless output with the pixman renderer ("Failed to commit
# output"), but a sway nested in this one on its Wayland backend loses an output whenever the
# window that is that output closes. The view on it goes (its layer surface is destroyed, as the
# protocol log shows), the program lives on and the other output still rains.
outer_socket=$WAYLAND_SOCKET outer_swaysock=$SWAYSOCK
as_compositor_user env WLR_BACKENDS=wayland WLR_WL_OUTPUTS=2 WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$COMPOSITOR_DIR/sway.config" >"$work/nested.log" 2>&1 &
nested_pid=$!
WAYLAND_SOCKET=$COMPOSITOR_DIR/wayland-2
for _ in $(seq 100); do [ -S "$WAYLAND_SOCKET" ] && break; sleep 0.1; done
[ -S "$WAYLAND_SOCKET" ] || fail "the nested sway did not start: $(cat "$work/nested.log")"
SWAYSOCK=""
for _ in $(seq 50); do
  SWAYSOCK=$(ls "$COMPOSITOR_DIR"/sway-ipc.*.sock 2>/dev/null | grep -v -x "$outer_swaysock" | head -1)
  [ -n "$SWAYSOCK" ] && break
  sleep 0.1
done
[ -n "$SWAYSOCK" ] || fail "the nested sway has no IPC socket"
WAYLAND_DEBUG=client start --fullscreen
for output in WL-1 WL-2; do
  what=$(shows_rain "nested-$output" "$output") || fail "--fullscreen in the nested sway shows no rain on $output ($what)"
done
surfaces() { grep -c 'zwlr_layer_surface_v1@[0-9]*\.destroy()' "$work/program-$runs.log" || true; }
[ "$(surfaces)" -eq 0 ] || fail "a layer surface was destroyed before any output went"
SWAYSOCK=$outer_swaysock swaymsg '[title="wlroots - WL-2"] kill' >/dev/null
for _ in $(seq 30); do [ "$(surfaces)" -ge 1 ] && break; sleep 0.1; done
[ "$(surfaces)" -eq 1 ] || fail "the view of the output that went was not let go ($(surfaces) layer surfaces destroyed)"
sleep 0.5
running "$program_pid" || fail "the program ended when WL-2 went away"
what=$(shows_rain "nested-after-removal" WL-1) || fail "WL-1 shows no rain after WL-2 went away ($what)"
ok "an output that goes away loses its view, the program lives on, WL-1 still rains ($what)"
stop_program
kill "$nested_pid" 2>/dev/null || true
wait "$nested_pid" 2>/dev/null || true
WAYLAND_SOCKET=$outer_socket SWAYSOCK=$outer_swaysock
compositor_stop

# --- no X display ------------------------------------------------------------------------
set +e
message=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --display-server x11 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] && [[ "$message" == *"x11"*"X display"* ]] ||
  fail "--display-server x11 without X: status $status, '$message'"
ok "--display-server x11 without an X display: status 1, '$message'"
set +e
message=$(env -u DISPLAY WAYLAND_DISPLAY=nowhere-0 GLYPHFALL_DISPLAY_SERVER=wayland "$binary" --fullscreen 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] && [[ "$message" == *"cannot connect to the Wayland compositor nowhere-0"* ]] ||
  fail "GLYPHFALL_DISPLAY_SERVER=wayland without a compositor: status $status, '$message'"
ok "GLYPHFALL_DISPLAY_SERVER=wayland without a compositor: status 1, '${message##*$'\n'}'"

# --- weston: --fullscreen through xdg-shell ----------------------------------------------
weston_start 640 360 || fail "weston did not start"
start --fullscreen
sleep 3
running "$program_pid" || fail "--fullscreen under weston ended: $(log)"
lit=0
for _ in $(seq 10); do
  rm -f "$COMPOSITOR_DIR"/wayland-screenshot-*.png
  (cd "$COMPOSITOR_DIR" && as_compositor_user timeout 10 weston-screenshooter >/dev/null 2>&1) || true
  picture=$(ls "$COMPOSITOR_DIR"/wayland-screenshot-*.png 2>/dev/null | head -1)
  if [ -n "$picture" ]; then
    cp "$picture" "$work/weston.png"
    lit=$(count_lit "$work/weston.png" g)
    [ $((lit * 500)) -ge $((640 * 360)) ] && break
  fi
  sleep 0.5
done
[ $((lit * 500)) -ge $((640 * 360)) ] || fail "--fullscreen under weston shows no rain ($lit pixels lit)"
ok "--fullscreen under weston (xdg-shell) draws rain ($lit pixels lit)"
stop_program
set +e
message=$(WAYLAND_DISPLAY=$WAYLAND_SOCKET DISPLAY="" "$binary" --background 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] && [ "$(echo "$message" | wc -l)" -eq 1 ] && [[ "$message" == *layer-shell* ]] ||
  fail "--background under weston: status $status, '$message'"
ok "--background under weston (no layer-shell): status 1, '$message'"
echo "check-wayland: all checks passed"
