#!/usr/bin/env bash
# Runs a glyphfall binary under the real xscreensaver daemon on a private Xvfb: a settings file
# whose program list holds `glyphfall --root` and an entry with options from the module's XML,
# activation, rain in the daemon's window, deactivation, and the program gone within two seconds
# of the daemon's gfx process, with the settings file untouched; the entry with options draws its
# colour; the settings dialog's preview, and its settings panel for the module without complaints
# about the XML.
# xscreensaver launches no modules as root, so as root the daemon runs as the user nobody.
# The dialog reads module descriptions from one system folder only: the tree's is put there for
# the run when the package's is not the same, and what was there is put back.
#   usage: scripts/check-daemon.sh PATH/TO/glyphfall [FOLDER for the screenshots]
set -euo pipefail
binary=$(realpath "$1")
shots=${2:-}
xml_source="$(dirname "$0")/../data/glyphfall.xml"
xml_installed=/usr/share/xscreensaver/config/glyphfall.xml
work=$(mktemp -d /tmp/glyphfall-daemon-XXXXXX)
xvfb_pid="" daemon_pid="" settings_pid="" xml_restore=""
# Gone, or a zombie: it has ended, whether or not someone reaps it.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Asks each process to end and kills what has not ended two seconds later: a plain `wait` for
# them all can hang until CI's time limit after every check has passed.
cleanup() {
  local pid
  for pid in $settings_pid $daemon_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $settings_pid $daemon_pid $xvfb_pid; do
    for _ in $(seq 20); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then
      echo "check-daemon: $(cat "/proc/$pid/comm" 2>/dev/null) (pid $pid) did not end on SIGTERM; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  case $xml_restore in
    remove) rm -f "$xml_installed" ;;
    restore) cp "$work/xml.before" "$xml_installed" ;;
  esac
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check-daemon: $*" >&2
  [ -f "$work/daemon.log" ] && tail -n 30 "$work/daemon.log" >&2
  exit 1
}
trap 'fail "stopped by SIGTERM: it ran past its time"' TERM

# The daemon and its module must be able to reach everything as the user they run as.
chmod 755 "$work"
mkdir -p "$work/bin" "$work/home"
cp "$binary" "$work/bin/glyphfall"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work/home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

if ! cmp -s "$xml_source" "$xml_installed"; then
  if [ -e "$xml_installed" ]; then cp "$xml_installed" "$work/xml.before"; xml_restore=restore; else xml_restore=remove; fi
  cp "$xml_source" "$xml_installed" 2>/dev/null || { xml_restore=""; fail "cannot put the module's XML at $xml_installed"; }
fi

# Large enough for the settings dialog's main window, whose buttons are found at fixed places.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

cat >"$work/home/.xscreensaver" <<'SETTINGS'
timeout:	1:00:00
cycle:	0
lock:	False
fade:	False
unfade:	False
splash:	False
dpmsEnabled:	False
mode:	one
selected:	0
programs:	"Glyphfall"  glyphfall --root \n\
	"Glyphfall CRT"  glyphfall --root --color ff2000 --crt --speed 1.4 \n
SETTINGS
chown --reference="$work/home" "$work/home/.xscreensaver"
cp "$work/home/.xscreensaver" "$work/settings.before"

# Each command execs the next, so a background job's $! is the program's own pid.
run_as_user=(env -i DISPLAY="$DISPLAY" HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" GSETTINGS_BACKEND=memory
             NO_AT_BRIDGE=1 "${as_user[@]}")
"${run_as_user[@]}" xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do "${run_as_user[@]}" xscreensaver-command -time >/dev/null 2>&1 && break; sleep 0.1; done
"${run_as_user[@]}" xscreensaver-command -time >/dev/null 2>&1 || fail "the daemon does not answer"

# The module is a descendant of the daemon (through xscreensaver-gfx and a shell) or of the
# settings dialog.
module_pid() {
  local pids=$1 found=""
  for _ in 1 2 3 4; do
    pids=$(ps -e -o pid=,ppid= | awk -v parents=" $pids " 'index(parents, " " $2 " ") {printf "%s ", $1}')
    for pid in $pids; do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = glyphfall ] && found=$pid
    done
  done
  echo "$found"
}

# Glyphs on black in the rain's colour: that channel (2 green, the default; 1 red) well above
# the other two on average, most pixels black.
shows_rain() {
  local channel=${2:-2}
  xwd -silent -id "$1" | convert xwd:- "$work/shot.png" 2>/dev/null || return 1
  local means lit
  means=$(convert "$work/shot.png" -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:)
  lit=$(convert "$work/shot.png" -separate -evaluate-sequence max -threshold 4% -format '%[fx:mean]' info:)
  awk -v lit="$lit" -v means="$means" -v c="$channel" 'BEGIN {
    split(means, m, " "); o1 = c == 1 ? 2 : 1; o2 = c == 3 ? 2 : 3
    exit !(m[c] > 0.004 && m[c] > 2 * m[o1] && m[c] > 2 * m[o2] && lit < 0.5) }'
}
keep_shot() { [ -z "$shots" ] || { mkdir -p "$shots" && cp "$1" "$shots/$2"; }; }

# A screenshot that shows rain, then within five seconds another that shows rain and differs.
# Not one fixed moment for the second: the settings dialog resizes its preview while it settles,
# and a resized view starts its columns afresh, too sparse for a while to count as rain.
rains_in() {
  local drawn=false moved=false
  for _ in $(seq 50); do shows_rain "$1" "${2:-2}" && { drawn=true; break; }; sleep 0.2; done
  $drawn || fail "window $1 shows no rain${2:+ in channel $2}"
  cp "$work/shot.png" "$work/first.png"
  for _ in $(seq 25); do
    sleep 0.2
    shows_rain "$1" "${2:-2}" || continue
    [ "$(compare -metric AE "$work/first.png" "$work/shot.png" null: 2>&1 || true)" != 0 ] &&
      { moved=true; break; }
  done
  $moved || fail "the rain in window $1 went away or does not move"
}

# The daemon passes a deactivation on through xscreensaver-gfx, which now and then takes seconds
# of its own to end (it then ends its modules as it goes): the module must be gone at most two
# seconds after that gfx process, the module's nearest ancestor of that name, has ended.
gfx_of() {
  local p=$1 comm
  while [ -n "$p" ] && [ "$p" -gt 1 ]; do
    p=$(awk '{print $4}' "/proc/$p/stat" 2>/dev/null) || return 0
    comm=$(cat "/proc/$p/comm" 2>/dev/null) || return 0
    case "$comm" in xscreensaver-gf*) echo "$p"; return 0 ;; esac
  done
}
ends_after_deactivation() {
  local module=$1 gfx=$2
  if [ -n "$gfx" ]; then
    for _ in $(seq 150); do running "$gfx" || break; sleep 0.1; done
    running "$gfx" && fail "xscreensaver-gfx (pid $gfx) still runs fifteen seconds after deactivation"
  fi
  for _ in $(seq 20); do running "$module" || return 0; sleep 0.1; done
  return 1
}

"${run_as_user[@]}" xscreensaver-command -activate >/dev/null
pid=""
for _ in $(seq 100); do pid=$(module_pid "$daemon_pid"); [ -n "$pid" ] && break; sleep 0.1; done
[ -n "$pid" ] || fail "no glyphfall process after activation"
[ "$(readlink "/proc/$pid/exe")" = "$work/bin/glyphfall" ] || fail "the module is not the binary under test"
window=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
[ -n "$window" ] || fail "the daemon gave the module no window"
xwininfo -id "$window" | grep -q "Map State: IsViewable" || fail "the daemon's window $window is not shown"
rains_in "$window"
echo "check-daemon: pid $pid draws rain into the daemon's window $window"

gfx=$(gfx_of "$pid")
"${run_as_user[@]}" xscreensaver-command -deactivate >/dev/null
ends_after_deactivation "$pid" "$gfx" ||
  fail "glyphfall (pid $pid) still runs two seconds after the daemon's xscreensaver-gfx ended"
cmp -s "$work/settings.before" "$work/home/.xscreensaver" || fail "the daemon changed the settings file"
kill -0 "$daemon_pid" 2>/dev/null || fail "the daemon died"
echo "check-daemon: deactivation ended glyphfall; the settings file is intact"

# The entry with the dialog's options: red rain, the CRT look, the program still running.
"${run_as_user[@]}" xscreensaver-command -select 2 >/dev/null
pid=""
for _ in $(seq 100); do pid=$(module_pid "$daemon_pid"); [ -n "$pid" ] && break; sleep 0.1; done
[ -n "$pid" ] || fail "no glyphfall process for the second entry"
tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "--color ff2000 --crt --speed 1.4" ||
  fail "the second entry runs another command line: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
window=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XSCREENSAVER_WINDOW=//p')
rains_in "$window" 1
keep_shot "$work/shot.png" daemon-red-crt.png
gfx=$(gfx_of "$pid")
"${run_as_user[@]}" xscreensaver-command -deactivate >/dev/null
ends_after_deactivation "$pid" "$gfx" || fail "glyphfall (pid $pid) of the second entry still runs after deactivation"
echo "check-daemon: the entry with --color ff2000 --crt (pid $pid) draws red rain"

# The settings dialog previews the selected module in a window of its own, which it adds to the
# module's command line.
"${run_as_user[@]}" xscreensaver-settings >"$work/settings.log" 2>&1 &
settings_pid=$!
pid=""
for _ in $(seq 150); do pid=$(module_pid "$settings_pid"); [ -n "$pid" ] && break; sleep 0.1; done
[ -n "$pid" ] || fail "the settings dialog started no glyphfall preview: $(cat "$work/settings.log")"
window=$(tr '\0' ' ' <"/proc/$pid/cmdline" | sed -n 's/.*--window-id \([0-9a-fA-Fx]*\).*/\1/p')
[ -n "$window" ] || fail "the preview's command line names no window: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
rains_in "$window"
echo "check-daemon: the settings dialog's preview (pid $pid) draws rain into its window $window"

# Its settings panel for the module: "Settings..." in the main window opens it, built from the
# module's XML; the dialog complains on standard error about what it cannot read there.
main=$(xdotool search --onlyvisible --name '^XScreenSaver: .*Glyphfall Settings$' 2>/dev/null | head -n 1)
[ -n "$main" ] || fail "the settings dialog's window does not name Glyphfall: $(xwininfo -root -tree | grep -i settings)"
xwd -silent -root | convert xwd:- "$work/dialog.png"
keep_shot "$work/dialog.png" dialog.png
xdotool mousemove 983 630 click 1
panel=""
for _ in $(seq 50); do
  for w in $(xdotool search --onlyvisible --name '^XScreenSaver: .*Glyphfall Settings$' 2>/dev/null); do
    [ "$w" != "$main" ] && panel=$w
  done
  [ -n "$panel" ] && break
  sleep 0.1
done
[ -n "$panel" ] || fail "\"Settings...\" opened no settings panel"
xdotool windowmove "$panel" 0 0
sleep 1
xwd -silent -id "$panel" | convert xwd:- "$work/panel.png"
keep_shot "$work/panel.png" settings-panel.png
grep -i "glyphfall" "$work/settings.log" | grep -qi "warning\|error\|unknown\|not a valid" &&
  fail "the dialog complains about the module's XML: $(cat "$work/settings.log")"
echo "check-daemon: the settings dialog opens a settings panel for Glyphfall${shots:+ (screenshots in $shots)}"
kill "$settings_pid"
gone=false
for _ in $(seq 20); do running "$pid" || { gone=true; break; }; sleep 0.1; done
$gone || fail "the preview (pid $pid) still runs two seconds after the settings dialog closed"
cmp -s "$work/settings.before" "$work/home/.xscreensaver" || fail "the settings dialog changed the settings file"
echo "check-daemon: closing the settings dialog ended the preview; the settings file is intact"
