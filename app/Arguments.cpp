#include "app/Arguments.h"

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

const char* modeOption(Mode mode) {
  switch (mode) {
    case Mode::Fullscreen: return "--fullscreen";
    case Mode::Preview: return "--preview";
    case Mode::Embedded: return "--window-id";
    case Mode::Root: return "--root";
    case Mode::Configure: return "--configure";
    case Mode::Headless: return "--headless";
    case Mode::ListDevices: return "--list-devices";
    case Mode::Window:
    case Mode::Help: break;
  }
  return "";
}

ParseOutcome failure(std::string message) { return {std::nullopt, "glyphfall: " + std::move(message)}; }

}  // namespace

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
  std::string_view headlessOnly;

  // Asking for help is answered whatever else is on the line.
  for (std::string_view arg : args)
    if (arg == "--help" || arg == "-h") {
      Arguments help;
      help.mode = Mode::Help;
      return {help, {}};
    }

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];

    // "--name=value" and "--name value" alike.
    std::optional<std::string_view> inlineValue;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    const bool takesValue = arg == "--frames" || arg == "--size" || arg == "--scale" || arg == "--out" ||
                            arg == "--window-id" || arg == "--device" || arg == "--seed";
    if (inlineValue && !takesValue) return failure("option " + std::string(arg) + " takes no value");
    std::string_view value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return failure("option " + std::string(arg) + " needs a value");
      }
    }

    std::optional<Mode> mode;
    if (arg == "--fullscreen") {
      mode = Mode::Fullscreen;
    } else if (arg == "--preview") {
      mode = Mode::Preview;
    } else if (arg == "--root" || arg == "-root") {
      mode = Mode::Root;
    } else if (arg == "--configure") {
      mode = Mode::Configure;
    } else if (arg == "--headless") {
      mode = Mode::Headless;
    } else if (arg == "--window-id") {
      const auto id = parseWindowId(value);
      if (!id) return failure("--window-id: not a window id: '" + std::string(value) + "' (decimal or 0x hex)");
      result.windowId = *id;
      mode = Mode::Embedded;
    } else if (arg == "--frames") {
      const auto frames = parseFrames(value);
      if (!frames)
        return failure("--frames: not a frame count: '" + std::string(value) + "' (1 to " +
                       std::to_string(kMaximumFrames) + ")");
      result.frames = *frames;
      framesGiven = true;
    } else if (arg == "--size") {
      const auto size = parseSize(value);
      if (!size)
        return failure("--size: not a size: '" + std::string(value) + "' (WxH, each 1 to " +
                       std::to_string(kMaximumSide) + ")");
      result.width = size->first;
      result.height = size->second;
    } else if (arg == "--scale") {
      const auto scale = parseScale(value);
      if (!scale) return failure("--scale: not a scale: '" + std::string(value) + "' (1/16 to 16)");
      result.scale = *scale;
    } else if (arg == "--device") {
      if (value != "soft" && value != "vulkan" && value != "auto")
        return failure("--device: not a device: '" + std::string(value) + "' (soft, vulkan or auto)");
      result.device = std::string(value);
      continue;  // for every mode
    } else if (arg == "--seed") {
      const auto seed = parseInteger<std::uint64_t>(value);
      if (!seed)
        return failure("--seed: not a seed: '" + std::string(value) + "' (0 to " +
                       std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")");
      result.seed = *seed;
      continue;  // for every mode
    } else if (arg == "--list-devices") {
      mode = Mode::ListDevices;
    } else if (arg == "--out") {
      if (value.empty()) return failure("--out: the path is empty");
      result.out = std::string(value);
    } else {
      return failure("unknown argument '" + std::string(args[i]) + "' (see --help)");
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
      headlessOnly = arg;
    }
  }

  if (result.mode == Mode::Headless) {
    if (!framesGiven) return failure("--headless needs --frames N");
  } else if (!headlessOnly.empty()) {
    return failure(std::string(headlessOnly) + " is only for --headless");
  }

  // xscreensaver names the window to draw into in the environment.
  const bool screensaverMode = !modeGiven || result.mode == Mode::Root;
  if (screensaverWindow != nullptr && *screensaverWindow != '\0' && screensaverMode) {
    const auto id = parseWindowId(screensaverWindow);
    if (!id) return failure("XSCREENSAVER_WINDOW: not a window id: '" + std::string(screensaverWindow) + "'");
    result.mode = Mode::Embedded;
    result.windowId = *id;
  }
  return {result, {}};
}

}  // namespace app
