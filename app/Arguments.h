#pragma once
// The command line of `glyphfall`: which mode to run and its values. Parsing never exits or
// throws; bad input yields a message for the user, and main() exits with code 2.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

enum class Mode {
  Window,      // a window showing the rain
  Fullscreen,  // one full-screen view per monitor
  Preview,     // a small preview window
  Embedded,    // drawing into an existing window (--window-id, XSCREENSAVER_WINDOW)
  Root,        // drawing into the root window
  Configure,   // the options window alone
  Headless,    // offscreen frames, no display
  ListDevices,  // the GPU devices found and which one is used by default
  Help,
};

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
  // Any mode: "soft", "vulkan" or "auto" (--device); empty when not given.
  std::string device;
  // Any mode (--seed): where the rain's random draws start; none, the system's entropy.
  std::optional<std::uint64_t> seed;
};

struct ParseOutcome {
  std::optional<Arguments> arguments;
  // For the user when `arguments` is empty, one line without the trailing newline.
  std::string error;
};

// `args` without the program name. `screensaverWindow` is the value of XSCREENSAVER_WINDOW, or
// null when it is not set: it names the window to draw into unless another mode is given, and
// stands in for the root window under --root, as xscreensaver expects of its display modes.
ParseOutcome parseArguments(std::span<const std::string_view> args, const char* screensaverWindow);

// "123" or "0x7b": a window id of at most 32 bits, not zero.
std::optional<unsigned long> parseWindowId(std::string_view text);

}  // namespace app
