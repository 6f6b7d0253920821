#pragma once
// The command line of `glyphfall`: which mode to run and its values. Parsing never exits or
// throws; bad input yields a message for the user, and main() exits with code 2. In a mode a
// screen-saver daemon starts (--root, --window-id, $XSCREENSAVER_WINDOW) bad input is only
// logged: a daemon relaunches a module that exits, and the screen would stay black.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/SettingsOverride.h"

namespace app {

enum class Mode {
  Window,       // a window showing the rain
  Fullscreen,   // one full-screen view per monitor
  Preview,      // a small preview window
  Embedded,     // drawing into an existing window (--window-id, XSCREENSAVER_WINDOW)
  Root,         // drawing into the root window
  Background,   // under the windows of every monitor (Wayland: the background layer; X11: --root)
  Idle,         // waiting for the user to be idle, then full screen until input, again and again
  Configure,    // the options window alone
  Headless,     // offscreen frames, no display
  ListDevices,  // the GPU devices found and which one is used by default
  Help,
  Version,
};

// An X11 geometry, WxH+X+Y with every part optional (-geometry); what is not given is left to
// the program's default.
struct WindowGeometry {
  std::optional<int> x, y;                       // from the left or top edge of the screen
  bool xFromRight = false, yFromBottom = false;  // "-X", "-Y": the offset is from that edge
  std::optional<unsigned> width, height;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Which display server the display modes use: the one that answers (Wayland first), or the one
// forced (--display-server, $GLYPHFALL_DISPLAY_SERVER).
enum class DisplayServer { Automatic, X11, Wayland };

struct Arguments {
  Mode mode = Mode::Window;
  // Headless only.
  long frames = 0;
  int width = 1920;
  int height = 1080;
  double scale = 1.0;
  std::string out;
  // Embedded only.
  unsigned long windowId = 0;
  // Idle only (--idle): how long the user must have been idle before the rain starts.
  double idleSeconds = 0.0;
  // Any mode: "soft", "vulkan" or "auto" (--device); empty when not given.
  std::string device;
  // Any mode (--seed): where the rain's random draws start; none, the system's entropy.
  std::optional<std::uint64_t> seed;
  // Any mode: settings given on the command line, in place of the stored ones for this run.
  SettingsOverride settings;
  // Any mode (--fps): the frame rate drawn in a corner of the picture.
  bool showFrameRate = false;
  // Window and preview only (-geometry).
  WindowGeometry geometry;
  // Any mode (-display): the X display to use instead of $DISPLAY; empty when not given.
  std::string display;
  // Any display mode (--display-server x11|wayland); Automatic when not given.
  DisplayServer displayServer = DisplayServer::Automatic;
};

// "x11" or "wayland"; none for anything else (the empty text included).
std::optional<DisplayServer> parseDisplayServer(std::string_view text);

struct ParseOutcome {
  std::optional<Arguments> arguments;
  // For the user when `arguments` is empty, one line without the trailing newline.
  std::string error;
  // With `arguments`, in a mode a daemon starts: what was wrong and left out, a line each for
  // the log.
  std::vector<std::string> ignored;
};

// `args` without the program name. `screensaverWindow` is the value of XSCREENSAVER_WINDOW, or
// null when it is not set: it names the window to draw into unless another mode is given, and
// stands in for the root window under --root, as xscreensaver expects of its display modes.
ParseOutcome parseArguments(std::span<const std::string_view> args, const char* screensaverWindow);

// "123" or "0x7b": a window id of at most 32 bits, not zero.
std::optional<unsigned long> parseWindowId(std::string_view text);

}  // namespace app
