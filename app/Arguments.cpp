#include "app/Arguments.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace app {

namespace {

constexpr long kMaximumFrames = 10'000'000;
// Beyond this a frame no longer fits the GPU's 32-bit sizes comfortably.
constexpr int kMaximumSide = 16384;
// Backing scales outside 1/16 to 16 are no display's; their products with the sizes above stay
// far inside every integer and float the renderer uses.
constexpr double kMinimumScale = 1.0 / 16.0;
constexpr double kMaximumScale = 16.0;
// X11's screen-saver timer counts whole seconds in 16 bits; nine hours is past any real use.
constexpr double kMaximumIdleSeconds = 32767.0;

// The whole text must be the number: no sign, spaces or trailing characters.
template <typename Integer>
std::optional<Integer> parseInteger(std::string_view text, int base = 10) {
  Integer value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<long> parseFrames(std::string_view text) {
  if (text.starts_with('+')) return std::nullopt;
  const auto value = parseInteger<long>(text);
  if (!value || *value < 1 || *value > kMaximumFrames) return std::nullopt;
  return value;
}

std::optional<std::pair<int, int>> parseSize(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parseInteger<int>(text.substr(0, x));
  const auto height = parseInteger<int>(text.substr(x + 1));
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaximumSide || *height > kMaximumSide)
    return std::nullopt;
  return std::pair{*width, *height};
}

std::optional<double> parseScale(std::string_view text) {
  double value = 0.0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < kMinimumScale || value > kMaximumScale) return std::nullopt;
  return value;
}

std::optional<double> parseIdleSeconds(std::string_view text) {
  double value = 0.0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0.0 || value > kMaximumIdleSeconds) return std::nullopt;
  return value;
}

// A setting's value: a finite number, the whole text.
std::optional<double> parseSettingNumber(std::string_view text) {
  double value = 0.0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "RRGGBB" or "#RRGGBB": each channel as its byte over 255.
std::optional<std::array<double, 3>> parseColor(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<double, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto byte = parseInteger<unsigned>(text.substr(2 * i, 2), 16);
    if (!byte) return std::nullopt;
    channels[i] = *byte / 255.0;
  }
  return channels;
}

std::optional<WindowGeometry> parseGeometry(std::string_view text) {
  const std::string copy(text);
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  const int given = XParseGeometry(copy.c_str(), &x, &y, &width, &height);
  if (given == NoValue) return std::nullopt;
  WindowGeometry geometry;
  if (given & XValue) geometry.x = x, geometry.xFromRight = (given & XNegative) != 0;
  if (given & YValue) geometry.y = y, geometry.yFromBottom = (given & YNegative) != 0;
  if (given & WidthValue) geometry.width = width;
  if (given & HeightValue) geometry.height = height;
  if ((geometry.width && (*geometry.width < 1 || *geometry.width > kMaximumSide)) ||
      (geometry.height && (*geometry.height < 1 || *geometry.height > kMaximumSide)))
    return std::nullopt;
  return geometry;
}

// The settings, each under its option's name without the dashes.
struct SettingOption {
  std::string_view name;
  std::string_view key;  // empty: the colour's three keys
};
constexpr SettingOption kNumberOptions[] = {
    {"speed", "speed"}, {"density", "density"}, {"font-scale", "fontScale"},
    {"glow", "glow"},   {"bloom", "bloomStr"},  {"color", ""},
};
constexpr SettingOption kFlagOptions[] = {
    {"crt", "crt"}, {"depth-blur", "depthBlur"}, {"dynamics", "dynamics"}, {"messages", "messages"}};

// The daemons' own flags, which they write with one dash or two; the settings also take both.
// Those below change nothing here: the program picks its own TrueColor visual and always draws
// in colour.
constexpr std::string_view kIgnoredFlags[] = {"install", "noinstall", "mono", "pair"};
constexpr std::string_view kIgnoredWithValue[] = {"visual"};
constexpr std::string_view kOneDashNames[] = {"root",    "window",    "window-id", "fps",  "no-fps",   "visual",
                                              "install", "noinstall", "mono",      "pair", "geometry", "display"};

bool isSettingName(std::string_view name) {
  const auto named = [&](const SettingOption& option) { return name == option.name; };
  const auto flagNamed = [&](const SettingOption& option) {
    return name == option.name || (name.starts_with("no-") && name.substr(3) == option.name);
  };
  return std::ranges::any_of(kNumberOptions, named) || std::ranges::any_of(kFlagOptions, flagNamed);
}

// "-name" for one of the names above reads as "--name".
std::string canonicalName(std::string_view arg) {
  if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
    const std::string_view name = arg.substr(1);
    if (std::ranges::find(kOneDashNames, name) != std::end(kOneDashNames) || isSettingName(name))
      return std::string("--").append(name);
  }
  return std::string(arg);
}

const char* modeOption(Mode mode) {
  switch (mode) {
    case Mode::Fullscreen: return "--fullscreen";
    case Mode::Preview: return "--preview";
    case Mode::Embedded: return "--window-id";
    case Mode::Root: return "--root";
    case Mode::Background: return "--background";
    case Mode::Idle: return "--idle";
    case Mode::Configure: return "--configure";
    case Mode::Headless: return "--headless";
    case Mode::ListDevices: return "--list-devices";
    case Mode::Window: return "--window";
    case Mode::Help:
    case Mode::Version: break;
  }
  return "";
}

ParseOutcome failure(std::string message) { return {std::nullopt, "glyphfall: " + std::move(message), {}}; }

}  // namespace

std::optional<DisplayServer> parseDisplayServer(std::string_view text) {
  if (text == "x11") return DisplayServer::X11;
  if (text == "wayland") return DisplayServer::Wayland;
  return std::nullopt;
}

std::optional<unsigned long> parseWindowId(std::string_view text) {
  std::optional<unsigned long> value;
  if (text.starts_with("0x") || text.starts_with("0X"))
    value = parseInteger<unsigned long>(text.substr(2), 16);
  else
    value = parseInteger<unsigned long>(text);
  if (!value || *value == 0 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return value;
}

ParseOutcome parseArguments(std::span<const std::string_view> args, const char* screensaverWindow) {
  Arguments result;
  bool modeGiven = false;
  bool framesGiven = false;
  // The first option that only headless rendering takes, to name it if the mode is another.
  std::string headlessOnly;

  // Asking for help or the version is answered whatever else is on the line.
  for (std::string_view arg : args)
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      Arguments answer;
      answer.mode = arg == "--version" ? Mode::Version : Mode::Help;
      return {answer, {}, {}};
    }

  // Problems a daemon's mode may leave out, in the order met; the first is the user's error
  // in any other mode.
  std::vector<std::string> problems;

  for (std::size_t i = 0; i < args.size(); ++i) {
    // "--name=value" and "--name value" alike.
    std::optional<std::string_view> inlineValue;
    std::string_view written = args[i];
    if (written.starts_with("-")) {
      if (const auto eq = written.find('='); eq != std::string_view::npos) {
        inlineValue = written.substr(eq + 1);
        written = written.substr(0, eq);
      }
    }
    const std::string name = canonicalName(written);
    const std::string_view arg = name;
    const std::string_view bare = arg.starts_with("--") ? arg.substr(2) : std::string_view{};
    const bool numberSetting =
        std::ranges::any_of(kNumberOptions, [&](const SettingOption& o) { return bare == o.name; });
    const bool takesValue = arg == "--frames" || arg == "--size" || arg == "--scale" || arg == "--out" ||
                            arg == "--window-id" || arg == "--idle" || arg == "--device" || arg == "--seed" ||
                            numberSetting || arg == "--geometry" || arg == "--display" || arg == "--display-server" ||
                            std::ranges::find(kIgnoredWithValue, bare) != std::end(kIgnoredWithValue);
    if (inlineValue && !takesValue) {
      problems.push_back("option " + std::string(written) + " takes no value");
      continue;
    }
    std::string_view value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        problems.push_back("option " + std::string(written) + " needs a value");
        continue;
      }
    }

    if (numberSetting) {
      if (bare == "color") {
        const auto color = parseColor(value);
        if (!color) {
          problems.push_back(std::string(written) + ": not a colour: '" + std::string(value) + "' (RRGGBB or #RRGGBB)");
          continue;
        }
        result.settings.set("colR", (*color)[0]);
        result.settings.set("colG", (*color)[1]);
        result.settings.set("colB", (*color)[2]);
      } else {
        const auto number = parseSettingNumber(value);
        if (!number) {
          problems.push_back(std::string(written) + ": not a number: '" + std::string(value) + "'");
          continue;
        }
        for (const SettingOption& option : kNumberOptions)
          if (bare == option.name) result.settings.set(option.key, *number);
      }
      continue;  // for every mode
    }
    if (const auto flag = std::ranges::find_if(kFlagOptions, [&](const SettingOption& o) { return bare == o.name; });
        flag != std::end(kFlagOptions)) {
      result.settings.set(flag->key, 1.0);
      continue;
    }
    if (const auto flag = std::ranges::find_if(
            kFlagOptions, [&](const SettingOption& o) { return bare.starts_with("no-") && bare.substr(3) == o.name; });
        flag != std::end(kFlagOptions)) {
      result.settings.set(flag->key, 0.0);
      continue;
    }
    if (arg == "--fps" || arg == "--no-fps") {
      result.showFrameRate = arg == "--fps";
      continue;
    }
    if (std::ranges::find(kIgnoredFlags, bare) != std::end(kIgnoredFlags) ||
        std::ranges::find(kIgnoredWithValue, bare) != std::end(kIgnoredWithValue))
      continue;
    if (arg == "--display") {
      if (value.empty()) {
        problems.push_back(std::string(written) + ": the display name is empty");
        continue;
      }
      result.display = std::string(value);
      continue;
    }
    if (arg == "--display-server") {
      const auto server = parseDisplayServer(value);
      if (!server) {
        problems.push_back(std::string(written) + ": not a display server: '" + std::string(value) +
                           "' (x11 or wayland)");
        continue;
      }
      result.displayServer = *server;
      continue;
    }
    if (arg == "--geometry") {
      const auto geometry = parseGeometry(value);
      if (!geometry) {
        problems.push_back(std::string(written) + ": not a geometry: '" + std::string(value) + "' (WxH+X+Y)");
        continue;
      }
      result.geometry = *geometry;
      continue;  // honoured only where the program makes its window
    }

    std::optional<Mode> mode;
    if (arg == "--window") {
      mode = Mode::Window;
    } else if (arg == "--fullscreen") {
      mode = Mode::Fullscreen;
    } else if (arg == "--preview") {
      mode = Mode::Preview;
    } else if (arg == "--root") {
      mode = Mode::Root;
    } else if (arg == "--background") {
      mode = Mode::Background;
    } else if (arg == "--configure") {
      mode = Mode::Configure;
    } else if (arg == "--headless") {
      mode = Mode::Headless;
    } else if (arg == "--window-id") {
      const auto id = parseWindowId(value);
      if (!id) return failure("--window-id: not a window id: '" + std::string(value) + "' (decimal or 0x hex)");
      result.windowId = *id;
      mode = Mode::Embedded;
    } else if (arg == "--idle") {
      const auto seconds = parseIdleSeconds(value);
      if (!seconds)
        return failure("--idle: not a time: '" + std::string(value) + "' (seconds, more than 0, at most 32767)");
      result.idleSeconds = *seconds;
      mode = Mode::Idle;
    } else if (arg == "--frames") {
      const auto frames = parseFrames(value);
      if (!frames) {
        problems.push_back("--frames: not a frame count: '" + std::string(value) + "' (1 to " +
                           std::to_string(kMaximumFrames) + ")");
        continue;
      }
      result.frames = *frames;
      framesGiven = true;
    } else if (arg == "--size") {
      const auto size = parseSize(value);
      if (!size) {
        problems.push_back("--size: not a size: '" + std::string(value) + "' (WxH, each 1 to " +
                           std::to_string(kMaximumSide) + ")");
        continue;
      }
      result.width = size->first;
      result.height = size->second;
    } else if (arg == "--scale") {
      const auto scale = parseScale(value);
      if (!scale) {
        problems.push_back("--scale: not a scale: '" + std::string(value) + "' (1/16 to 16)");
        continue;
      }
      result.scale = *scale;
    } else if (arg == "--device") {
      if (value != "soft" && value != "vulkan" && value != "auto") {
        problems.push_back("--device: not a device: '" + std::string(value) + "' (soft, vulkan or auto)");
        continue;
      }
      result.device = std::string(value);
      continue;  // for every mode
    } else if (arg == "--seed") {
      const auto seed = parseInteger<std::uint64_t>(value);
      if (!seed) {
        problems.push_back("--seed: not a seed: '" + std::string(value) + "' (0 to " +
                           std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")");
        continue;
      }
      result.seed = *seed;
      continue;  // for every mode
    } else if (arg == "--list-devices") {
      mode = Mode::ListDevices;
    } else if (arg == "--out") {
      if (value.empty()) {
        problems.push_back("--out: the path is empty");
        continue;
      }
      result.out = std::string(value);
    } else {
      problems.push_back("unknown argument '" + std::string(args[i]) + "' (see --help)");
      continue;
    }

    if (mode) {
      // xscreensaver's settings dialog previews a module by adding --window-id to its command
      // line, here `glyphfall --root`: the named window wins over the root window.
      const auto rootAndWindow = [](Mode a, Mode b) { return a == Mode::Root && b == Mode::Embedded; };
      if (modeGiven && (rootAndWindow(result.mode, *mode) || rootAndWindow(*mode, result.mode))) {
        result.mode = Mode::Embedded;
        continue;
      }
      if (modeGiven && *mode != result.mode)
        return failure(std::string(modeOption(result.mode)) + " and " + modeOption(*mode) + " cannot be combined");
      result.mode = *mode;
      modeGiven = true;
    } else if (headlessOnly.empty()) {
      headlessOnly = std::string(arg);
    }
  }

  // xscreensaver names the window to draw into in the environment.
  const bool screensaverMode = !modeGiven || result.mode == Mode::Root;
  if (screensaverWindow != nullptr && *screensaverWindow != '\0' && screensaverMode) {
    const auto id = parseWindowId(screensaverWindow);
    if (!id) return failure("XSCREENSAVER_WINDOW: not a window id: '" + std::string(screensaverWindow) + "'");
    result.mode = Mode::Embedded;
    result.windowId = *id;
  }

  if (result.mode != Mode::Headless && !headlessOnly.empty())
    problems.push_back(headlessOnly + " is only for --headless");
  const bool daemonMode = result.mode == Mode::Root || result.mode == Mode::Embedded;
  if (!problems.empty() && !daemonMode) return failure(problems.front());
  if (result.mode == Mode::Headless && !framesGiven) return failure("--headless needs --frames N");

  std::vector<std::string> ignored;
  for (const std::string& problem : problems) ignored.push_back("glyphfall: " + problem + "; ignored");
  return {result, {}, std::move(ignored)};
}

}  // namespace app
