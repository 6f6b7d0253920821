#!/usr/bin/env bash
# Runs a glyphfall binary under mate-screensaver and xsecurelock on a private Xvfb, each finding
# the program where it looks for screen savers: mate-screensaver (in its own D-Bus session, its
# theme set through gsettings) activated draws rain in its window and its preferences list
# "Glyphfall" with a raining preview; xsecurelock draws rain with XSECURELOCK_SAVER naming the
# program and with saver_xscreensaver choosing it from a settings file.
# mate-screensaver runs only programs in folders compiled into it, and saver_xscreensaver only
# those in the modules folder, so /usr/libexec/xscreensaver is covered, in a private mount
# namespace only, by a folder linking to the binary under test; the hosts run as nobody when
# root, else as the caller. Without a private mount namespace (no root, no unprivileged user
# namespaces) the script says so and skips. With GLYPHFALL_SHOTS=DIR it keeps a screenshot of
# each host there.
#   usage: scripts/check-hosts.sh PATH/TO/glyphfall
set -euo pipefail
modules=/usr/libexec/xscreensaver

# Gone, or a zombie: it has ended, whether or not someone reaps it.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

if [ "${1:-}" != --inside ]; then
  binary=$(realpath "$1")
  source_dir=$(cd "$(dirname "$0")/.." && pwd)
  for tool in mate-screensaver mate-screensaver-preferences xsecurelock dbus-run-session gsettings python3; do
    command -v "$tool" >/dev/null || { echo "check-hosts: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
  done
  [ -d "$modules" ] || { echo "check-hosts: $modules is missing (xscreensaver is not installed)" >&2; exit 1; }
  # A pid namespace as well: whatever a host leaves behind ends with the namespace.
  ns_options=(--mount --propagation private --pid --fork --mount-proc --kill-child=KILL)
  ns=()
  if [ "$(id -u)" -eq 0 ] && unshare "${ns_options[@]}" true 2>/dev/null; then
    ns=(unshare "${ns_options[@]}")
  elif unshare --user --map-root-user "${ns_options[@]}" true 2>/dev/null; then
    ns=(unshare --user --map-root-user "${ns_options[@]}")
  else
    echo "check-hosts: skipped: no private mount namespace here (neither root nor unprivileged user" \
         "namespaces), so $modules cannot hold the binary under test; mate-screensaver and" \
         "xsecurelock were not tried"
    exit 0
  fi

  [ -n "${GLYPHFALL_SHOTS:-}" ] && mkdir -p "$GLYPHFALL_SHOTS"
  work=$(mktemp -d /tmp/glyphfall-hosts-XXXXXX)
  ns_pid=""
  finish() {
    if [ -n "$ns_pid" ] && running "$ns_pid"; then kill -KILL "$ns_pid" 2>/dev/null || true; fi
    [ -n "$ns_pid" ] && { wait "$ns_pid" 2>/dev/null || true; }
    rm -rf "$work"
  }
  trap finish EXIT
  # unshare ignores SIGTERM while it waits: the script inside gets it, to clean up and fail.
  stop() {
    local inner
    inner=$(ps -o pid= --ppid "$ns_pid" 2>/dev/null | head -n 1 | tr -d ' ')
    [ -n "$inner" ] && kill -TERM "$inner" 2>/dev/null
    for _ in $(seq 100); do running "$ns_pid" || break; sleep 0.1; done
    exit 1
  }
  trap stop TERM

  # The package's layout: the program, the screen-saver entry and the icon it names.
  chmod 755 "$work"
  mkdir -p "$work/root/usr/bin" "$work/root/usr/share/applications/screensavers" \
           "$work/root/usr/share/icons/hicolor/scalable/apps" "$work/modules" "$work/home" "$work/run"
  cp "$binary" "$work/root/usr/bin/glyphfall"
  cp "$source_dir/data/glyphfall-saver.desktop" "$work/root/usr/share/applications/screensavers/glyphfall.desktop"
  cp "$source_dir/data/glyphfall.svg" "$work/root/usr/share/icons/hicolor/scalable/apps/glyphfall.svg"
  # Absolute: the package's relative link would point at /usr/bin from the mounted folder.
  ln -s "$work/root/usr/bin/glyphfall" "$work/modules/glyphfall"
  chmod -R a+rX "$work/root" "$work/modules"
  chmod 700 "$work/run"
  [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$work/home" "$work/run"

  "${ns[@]}" bash "$(realpath "$0")" --inside "$work" "$(id -u)" "$(id -g)" &
  ns_pid=$!
  status=0
  wait "$ns_pid" || status=$?
  ns_pid=""
  exit "$status"
fi

# Inside the namespaces: root there (really, or mapped to the caller).
work=$2 caller_uid=$3 caller_gid=$4
xvfb_pid="" session_pid="" mate_pid="" prefs_pid="" lock_pid=""

# Asks each process to end and kills what has not ended two seconds later; what remains of the
# hosts' helpers ends with the pid namespace as this script exits.
cleanup() {
  local pid
  for pid in $lock_pid $prefs_pid $mate_pid $session_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $lock_pid $prefs_pid $mate_pid $session_pid $xvfb_pid; do
    for _ in $(seq 20); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then
      echo "check-hosts: $(cat "/proc/$pid/comm" 2>/dev/null) (pid $pid) did not end on SIGTERM; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
log=""
fail() {
  echo "check-hosts: $*" >&2
  [ -n "$log" ] && [ -f "$log" ] && tail -n 30 "$log" >&2
  exit 1
}
trap 'fail "stopped by SIGTERM: it ran past its time"' TERM

mount --bind "$work/modules" "$modules" || fail "cannot mount the test's modules folder over $modules"
program=$work/root/usr/bin/glyphfall

Xvfb -displayfd 1 -screen 0 640x400x24 -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# Neither host runs as root the way a user runs it; as the caller, a user namespace of its own
# maps the caller back to itself.
if [ "$caller_uid" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  as_user=(unshare --user --map-user="$caller_uid" --map-group="$caller_gid")
fi
# Each command execs the next, so a background job's $! is the program's own pid. PATH lacks the
# program: the hosts find it in their modules folder or not at all.
user_env=(DISPLAY="$DISPLAY" HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/run"
          XDG_DATA_DIRS="$work/root/usr/share:/usr/share" XDG_CURRENT_DESKTOP=MATE)
[ -n "${GLYPHFALL_DEVICE:-}" ] && user_env+=(GLYPHFALL_DEVICE="$GLYPHFALL_DEVICE")
run_as_user=(env -i "${user_env[@]}" "${as_user[@]}")

# The descendants of the given processes named glyphfall.
module_pid() {
  local pids=$1 found=""
  for _ in 1 2 3 4 5; do
    pids=$(ps -e -o pid=,ppid= | awk -v parents=" $pids " 'index(parents, " " $2 " ") {printf "%s ", $1}')
    for pid in $pids; do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = glyphfall ] && found=$pid
    done
  done
  echo "$found"
}
wait_for_module() {
  local pid=""
  for _ in $(seq 150); do pid=$(module_pid "$1"); [ -n "$pid" ] && break; sleep 0.1; done
  echo "$pid"
}
# The module is the binary under test and has the host's window, shown.
module_window() {
  local pid=$1 window
  [ "$(readlink "/proc/$pid/exe")" = "$program" ] || fail "the module (pid $pid) is not the binary under test"
  window=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
  [ -n "$window" ] || fail "the host gave the module (pid $pid) no window"
  xwininfo -id "$window" | grep -q "Map State: IsViewable" || fail "the host's window $window is not shown"
  echo "$window"
}
gone_within() {
  local seconds=$1 pid=$2
  for _ in $(seq $((seconds * 10))); do running "$pid" || return 0; sleep 0.1; done
  return 1
}

# Green glyphs on black: green well above red and blue on average, most pixels black.
shows_rain() {
  local source=(-id "$1")
  [ "$1" = root ] && source=(-root)
  xwd -silent "${source[@]}" | convert xwd:- "$work/shot.png" 2>/dev/null || return 1
  local means lit
  means=$(convert "$work/shot.png" -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:)
  lit=$(convert "$work/shot.png" -separate -evaluate-sequence max -threshold 4% -format '%[fx:mean]' info:)
  awk -v lit="$lit" -v means="$means" 'BEGIN {
    split(means, m, " "); exit !(m[2] > 0.004 && m[2] > 2 * m[1] && m[2] > 2 * m[3] && lit < 0.5) }'
}

# A screenshot that shows rain, then within five seconds another that shows rain and differs;
# with GLYPHFALL_SHOTS set, the first is kept there as NAME.png.
rains_in() {
  local window=$1 name=$2 drawn=false moved=false
  for _ in $(seq 50); do shows_rain "$window" && { drawn=true; break; }; sleep 0.2; done
  $drawn || fail "$name: the screen shows no rain"
  cp "$work/shot.png" "$work/first.png"
  [ -n "${GLYPHFALL_SHOTS:-}" ] && cp "$work/shot.png" "$GLYPHFALL_SHOTS/$name.png"
  for _ in $(seq 25); do
    sleep 0.2
    shows_rain "$window" || continue
    [ "$(compare -metric AE "$work/first.png" "$work/shot.png" null: 2>&1 || true)" != 0 ] &&
      { moved=true; break; }
  done
  $moved || fail "$name: the rain went away or does not move"
}

# --- mate-screensaver --------------------------------------------------------------------------
# One session bus for the daemon, gsettings (dconf, which keeps the settings in the test's home)
# and the preferences; it lasts as long as the command it runs.
log=$work/mate.log
"${run_as_user[@]}" dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1"; exec sleep 600' sh \
  "$work/run/bus" >"$work/session.log" 2>&1 &
session_pid=$!
for _ in $(seq 100); do [ -s "$work/run/bus" ] && break; sleep 0.1; done
[ -s "$work/run/bus" ] || fail "dbus-run-session started no session bus: $(cat "$work/session.log")"
in_session=("${run_as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$(cat "$work/run/bus")")

# The theme id is the entry's file name under applications/, folders joined by dashes.
"${in_session[@]}" gsettings set org.mate.screensaver mode single
"${in_session[@]}" gsettings set org.mate.screensaver themes "['screensavers-glyphfall']"
"${in_session[@]}" gsettings set org.mate.screensaver lock-enabled false
"${in_session[@]}" gsettings set org.mate.screensaver idle-activation-enabled false
[ "$("${in_session[@]}" gsettings get org.mate.screensaver themes)" = "['screensavers-glyphfall']" ] ||
  fail "gsettings did not keep the theme"

"${in_session[@]}" mate-screensaver --no-daemon >"$log" 2>&1 &
mate_pid=$!
for _ in $(seq 200); do "${in_session[@]}" mate-screensaver-command --query >/dev/null 2>&1 && break; sleep 0.1; done
"${in_session[@]}" mate-screensaver-command --query >/dev/null 2>&1 || fail "mate-screensaver does not answer"
"${in_session[@]}" mate-screensaver-command --activate >/dev/null 2>&1
pid=$(wait_for_module "$mate_pid")
[ -n "$pid" ] || fail "mate-screensaver: no glyphfall process after activation"
[ "$(tr '\0' ' ' <"/proc/$pid/cmdline")" = "glyphfall --root " ] ||
  fail "mate-screensaver ran $(tr '\0' ' ' <"/proc/$pid/cmdline")rather than the entry's command"
window=$(module_window "$pid")
rains_in root mate-screensaver
echo "check-hosts: mate-screensaver runs glyphfall (pid $pid) into its window $window: rain on the screen"

"${in_session[@]}" mate-screensaver-command --deactivate >/dev/null 2>&1
gone_within 5 "$pid" || fail "glyphfall (pid $pid) still runs five seconds after mate-screensaver's deactivation"
running "$mate_pid" || fail "mate-screensaver died"
echo "check-hosts: mate-screensaver's deactivation ended glyphfall"

# The preferences list the themes in a table; its cells, as the accessibility bus shows them to
# a screen reader, hold the names the entries give.
theme_names() {
  "${in_session[@]}" python3 - <<'PY' 2>/dev/null
from gi.repository import Gio, GLib
session = Gio.bus_get_sync(Gio.BusType.SESSION)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), 0, 5000, None).unpack()[0]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
def call(dest, path, method, reply, interface="org.a11y.atspi.Accessible", args=None):
    return bus.call_sync(dest, path, interface, method, args, GLib.VariantType(reply), 0, 5000, None).unpack()
def walk(dest, path, depth):
    if call(dest, path, "GetRoleName", "(s)")[0] == "table cell":
        print(call(dest, path, "Get", "(v)", "org.freedesktop.DBus.Properties",
                   GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")))[0])
    if depth < 40:
        for child in call(dest, path, "GetChildren", "(a(so))")[0]:
            walk(*child, depth + 1)
for app in call("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "GetChildren", "(a(so))")[0]:
    walk(*app, 0)
PY
}
log=$work/prefs.log
"${in_session[@]}" mate-screensaver-preferences >"$log" 2>&1 &
prefs_pid=$!
listed=false
for _ in $(seq 100); do theme_names | grep -qx Glyphfall && { listed=true; break; }; sleep 0.2; done
$listed || fail "mate-screensaver-preferences does not list Glyphfall; it lists: $(theme_names | tr '\n' ',')"
pid=$(wait_for_module "$prefs_pid")
[ -n "$pid" ] || fail "mate-screensaver-preferences started no glyphfall preview"
window=$(module_window "$pid")
rains_in "$window" mate-screensaver-preferences
[ -n "${GLYPHFALL_SHOTS:-}" ] && xwd -silent -root | convert xwd:- "$GLYPHFALL_SHOTS/mate-screensaver-preferences-window.png"
echo "check-hosts: mate-screensaver-preferences lists Glyphfall; its preview (pid $pid) draws rain"
kill "$prefs_pid"
gone_within 5 "$pid" || fail "the preview (pid $pid) still runs five seconds after the preferences closed"
"${in_session[@]}" mate-screensaver-command --exit >/dev/null 2>&1 || true
gone_within 5 "$mate_pid" || fail "mate-screensaver did not exit on --exit"
kill "$session_pid" 2>/dev/null || true

# --- xsecurelock -------------------------------------------------------------------------------
# It locks the display until a password is typed; the test ends it with SIGTERM, after which it
# must have ended its savers (one per monitor, through saver_multiplex).
lock_runs() {
  local name=$1 argv0=$2; shift 2
  log=$work/$name.log
  "${run_as_user[@]}" env "$@" xsecurelock >"$log" 2>&1 &
  lock_pid=$!
  pid=$(wait_for_module "$lock_pid")
  [ -n "$pid" ] || fail "$name: no glyphfall process under xsecurelock"
  [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" | head -n 1)" = "$argv0" ] ||
    fail "$name: xsecurelock ran $(tr '\0' ' ' <"/proc/$pid/cmdline")rather than $argv0"
  window=$(module_window "$pid")
  rains_in root "$name"
  echo "check-hosts: $name: xsecurelock runs $argv0 (pid $pid) into its window $window: rain on the screen"
  kill "$lock_pid"
  gone_within 5 "$lock_pid" || fail "$name: xsecurelock did not end on SIGTERM"
  gone_within 5 "$pid" || fail "$name: glyphfall (pid $pid) still runs after xsecurelock ended"
  wait "$lock_pid" 2>/dev/null || true
  lock_pid=""
}
lock_runs xsecurelock-saver "$program" XSECURELOCK_SAVER="$program"

# saver_xscreensaver reads the xscreensaver settings file: in mode one it runs the selected entry
# of the program list, found in the folder it is told (Debian's build looks in /usr/lib).
cat >"$work/home/.xscreensaver" <<'SETTINGS'
mode:	one
selected:	1
programs:	\
-				"Other"  other --root \n\
				"Glyphfall"  glyphfall --root \n
SETTINGS
[ "$caller_uid" -eq 0 ] && chown nobody:nogroup "$work/home/.xscreensaver"
lock_runs saver_xscreensaver "$modules/glyphfall" XSECURELOCK_SAVER=saver_xscreensaver \
  XSECURELOCK_XSCREENSAVER_PATH="$modules"
