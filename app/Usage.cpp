/*
 * Holds the command-line help as a single constant, with no formatting or run-time state. The text
 * goes out exactly as laid out here, so its column alignment and line breaks are part of the
 * output. Several of its statements repeat values set elsewhere: the 1920x1080 default is in
 * HeadlessJob, the frame_00001.png pattern and the closing frames=N line are formatted in
 * HeadlessRunner.cpp, and the 320x200 preview size is a pair of constants in WaylandModes.cpp.
 * Nothing ties the two sides together at compile time, so a change to one of those needs the same
 * change here.
 */
#include "app/Usage.h"

namespace app {

// Longer than the house limit: it is the help text verbatim, one literal, read as printed.
const char* usageText() {
  // The pointer refers to a string literal with static storage: it stays valid for the whole run,
  // is the same text on each call and must not be freed. In a raw literal backslashes and line
  // breaks stand for themselves, so an escape such as \n would be printed as two characters. The
  // first closing parenthesis directly followed by a double quote ends the literal, so that pair
  // cannot occur within the text unless a delimiter is added. The text begins right after the
  // opening parenthesis, which avoids a blank first line, and the break before the closing one
  // supplies the final newline.
  return R"(usage: glyphfall [MODE] [OPTIONS]

Digital rain on an X11 or Wayland display, or rendered offscreen to PNG files.

Modes (at most one):
  (none)                 a window showing the rain. Keys: o options window (the rain keeps
                         running; OK applies the new settings), f toggle full screen,
                         q or Escape quit. Without a display: renders 180 frames at
                         1920x1080 headless and writes the last one to glyphfall-frame.png
                         (in the current directory, else $XDG_RUNTIME_DIR; a fresh name such
                         as glyphfall-frame-2.png when that one is taken).
  --fullscreen           one full-screen view per monitor; any key, button or mouse motion
                         ends it (small motion in the first half second is ignored).
  --idle SECONDS         a screen saver of its own: waits, drawing nothing, until the user has
                         been idle SECONDS (more than 0, at most 32767; whole seconds on X11),
                         then shows --fullscreen until input, then waits again; until a stop
                         signal. What holds the screen saver off holds this off too: on X11
                         a client suspending or resetting it (video players do), on Wayland
                         the compositor's idle inhibitors. On X11 it sets the X server's
                         screen-saver timer (xset s) while it runs and restores it.
  --background           the rain as a live desktop background, under the windows of every
                         monitor, until a signal ends it: the background layer on Wayland,
                         the root window on X11 (as --root).
  --preview              a small 320x200 preview window.
  --window-id ID         draw into the existing window ID (decimal or 0x hex), following its
                         size; ends when the window goes away.
  --root, -root          draw into the root window, or into $XSCREENSAVER_WINDOW when set;
                         with --window-id ID (xscreensaver's preview adds it), into ID.
  --configure            the options window alone; ends when it is closed.
  --headless             render offscreen; needs no display. Options:
      --frames N         number of frames (required), each 1/60 s of media time apart
      --size WxH         frame size in pixels (default 1920x1080)
      --scale S          backing scale, 1/16 to 16 (default 1): the view is WxH divided by S
                         in points
      --out PATH         a directory (made when missing): every frame as frame_00001.png, ...;
                         a FILE.png: the last frame only; without --out nothing is written.
                         Each file appears whole or not at all; the run stops at the first
                         that cannot be written.
                         Ends with: frames=N size=WxH wall_s=... cpu_s=... cpu_ms_per_frame=... fps=...
  --list-devices         the GPU devices found and which one --device auto takes.
  --help, -h             this text.
  --version              the program's name and version.

Options for every mode:
  --device KIND          soft: the software renderer on the CPU; vulkan: the Vulkan device
                         (a CPU implementation of Vulkan too); auto (default): the first
                         Vulkan GPU that can present to the display, else soft. A device that
                         cannot be had falls back to soft with one line on standard error.
  --seed N               start the rain's random draws from N (0 to 18446744073709551615)
                         rather than from the system's entropy: the same headless command
                         writes the same frames byte for byte; on a display, where frames
                         follow the clock, the rain starts alike. Each view of one run (one
                         per monitor) draws rain of its own from N.
  --fps, --no-fps        draw the frame rate in the lower left corner (or not).
  --display-server x11|wayland
                         the display server to use; without it Wayland when WAYLAND_DISPLAY
                         is set and works, else X11.

Settings for this run, in place of the stored ones (never saved; the options window shows and
saves the stored values, and a setting changed there replaces its value given here):
  --speed X              fall speed (0.3 to 2.5 in the options window; at least 0.1)
  --density X            share of columns with rain (0.2 to 1)
  --font-scale X         glyph size (0.6 to 1.8)
  --glow X               glow around the glyphs (0 to 1)
  --bloom X              bloom strength (0 to 2 in the options window; at least 0)
  --color RRGGBB         rain colour as hex bytes, also #RRGGBB
  --crt, --no-crt        CRT look: scan lines, vignette, flicker
  --depth-blur, --no-depth-blur
                         dim columns drawn larger and softer, as if nearer
  --dynamics, --no-dynamics
                         columns change speed and brightness as they fall
  --messages, --no-messages
                         words now and then in the rain
  Each also with one dash (-speed X, -crt), as screen-saver daemons write them. A value out of
  range is brought into it.

Screen-saver daemons' flags, with one dash or two:
  -root, -window, -window-id ID
                         as --root, the window mode and --window-id
  -fps, -no-fps          as --fps, --no-fps
  -geometry WxH+X+Y      the window's size and place (X11 geometry; the window mode and
                         --preview only)
  -display D             the X display to use instead of $DISPLAY
  -visual V, -install, -noinstall, -mono, -pair
                         taken and without effect: the program picks its own TrueColor
                         visual and always draws in colour.
In a mode a daemon starts (--root, --window-id, $XSCREENSAVER_WINDOW) a bad value or an unknown
option is one line on standard error and in the system log, and the rest of the line stands;
in any other mode it is an error.

Environment:
  XSCREENSAVER_WINDOW    the window to draw into (as --window-id) when no other mode is given,
                         or instead of the root window with --root.
  GDK_SCALE              backing scale; otherwise the Xft.dpi resource divided by 96, else 1;
                         brought into 1/16 to 16.
  GLYPHFALL_NO_SHM=1     present with plain XPutImage instead of MIT-SHM shared images.
  GLYPHFALL_DEVICE       soft, vulkan or auto, as --device (which wins).
  GLYPHFALL_DISPLAY_SERVER
                         x11 or wayland, as --display-server (which wins).

SIGINT, SIGTERM and SIGHUP stop the animation and exit cleanly; whatever cannot stop within
a quarter of a second is ended by the signal. Options may also be written
--name=value. Exit status: 0 on success, 1 on a runtime failure, 2 on bad arguments.
)";
}

}  // namespace app
