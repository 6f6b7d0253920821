# Sourced by the checks: headless Wayland compositors for the program to run under. Compositors
# refuse to run as root, so each runs as a user of its own (nobody), in a runtime folder of its
# own; clients run as that user too (`as_compositor_user`). Root's own clients reach it as well,
# through the socket's full path in WAYLAND_DISPLAY.
#
#   sway_start [CONFIG]   sets COMPOSITOR_DIR, WAYLAND_SOCKET (a full path) and SWAYSOCK
#   weston_start W H      the same for weston's headless backend (xdg-shell only)
#   compositor_stop
#   as_compositor_user CMD...   CMD as the compositor's user, with its runtime folder and display

COMPOSITOR_USER=${COMPOSITOR_USER:-nobody}
COMPOSITOR_PID=""

_compositor_dir() {
  COMPOSITOR_DIR=$(mktemp -d)
  chown "$COMPOSITOR_USER" "$COMPOSITOR_DIR"
  chmod 700 "$COMPOSITOR_DIR"
}

as_compositor_user() {
  setpriv --reuid="$COMPOSITOR_USER" --regid="$(id -gn "$COMPOSITOR_USER")" --clear-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$COMPOSITOR_DIR" XDG_RUNTIME_DIR="$COMPOSITOR_DIR" \
    WAYLAND_DISPLAY="$(basename "$WAYLAND_SOCKET")" SWAYSOCK="${SWAYSOCK:-}" "$@"
}

_compositor_wait() {
  local socket=$1
  for _ in $(seq 100); do
    [ -S "$socket" ] && return 0
    kill -0 "$COMPOSITOR_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the compositor did not start; its log:" >&2
  cat "$COMPOSITOR_DIR"/compositor.log >&2 || true
  return 1
}

sway_start() {
  local config=${1:-/dev/null}
  _compositor_dir
  WAYLAND_SOCKET="$COMPOSITOR_DIR/wayland-1"
  SWAYSOCK=""
  cp "$config" "$COMPOSITOR_DIR/sway.config"
  chmod 644 "$COMPOSITOR_DIR/sway.config"
  setpriv --reuid="$COMPOSITOR_USER" --regid="$(id -gn "$COMPOSITOR_USER")" --clear-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$COMPOSITOR_DIR" XDG_RUNTIME_DIR="$COMPOSITOR_DIR" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway -c "$COMPOSITOR_DIR/sway.config" >"$COMPOSITOR_DIR/compositor.log" 2>&1 &
  COMPOSITOR_PID=$!
  _compositor_wait "$WAYLAND_SOCKET" || return 1
  for _ in $(seq 50); do
    SWAYSOCK=$(ls "$COMPOSITOR_DIR"/sway-ipc.*.sock 2>/dev/null | head -1)
    [ -n "$SWAYSOCK" ] && return 0
    sleep 0.1
  done
  return 1
}

weston_start() {
  local width=$1 height=$2
  _compositor_dir
  WAYLAND_SOCKET="$COMPOSITOR_DIR/wayland-w"
  SWAYSOCK=""
  setpriv --reuid="$COMPOSITOR_USER" --regid="$(id -gn "$COMPOSITOR_USER")" --clear-groups \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$COMPOSITOR_DIR" XDG_RUNTIME_DIR="$COMPOSITOR_DIR" \
    weston --backend=headless-backend.so --socket=wayland-w --width="$width" --height="$height" \
    --use-pixman --debug --idle-time=0 >"$COMPOSITOR_DIR/compositor.log" 2>&1 &
  COMPOSITOR_PID=$!
  _compositor_wait "$WAYLAND_SOCKET"
}

compositor_stop() {
  [ -n "$COMPOSITOR_PID" ] || return 0
  kill "$COMPOSITOR_PID" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$COMPOSITOR_PID" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$COMPOSITOR_PID" 2>/dev/null || true
  wait "$COMPOSITOR_PID" 2>/dev/null || true
  COMPOSITOR_PID=""
  rm -rf "$COMPOSITOR_DIR"
}
