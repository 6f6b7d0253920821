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
  // from_chars reports success when it stops at a character it cannot use, so the end pointer has
  // to be compared too: "12a" gives 12 with the end at 'a' and is refused. A value too large for
  // Integer comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<long> parseFrames(std::string_view text) {
  if (text.starts_with('+')) return std::nullopt;
  const auto value = parseInteger<long>(text);
  // The lower bound also turns away "-5", which from_chars reads as a valid long.
  if (!value || *value < 1 || *value > kMaximumFrames) return std::nullopt;
  return value;
}

// Splits at the first x: "1920x1080" is cut at index 4 into 1920 and 1080. In "1x2x3" the height
// text is "2x3", refused for its trailing characters, and "x600" fails on its empty width.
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
  // from_chars accepts "nan", and NaN compares false with both bounds, so without the isfinite
  // test it would pass as a scale.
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

// One argument as read, with the value it takes.
struct Option {
  std::string_view original;  // the argument as on the line
  std::string_view written;   // as on the line less "=value": the messages name it so
  std::string name;           // "--name", also for "-name" of the one-dash names above
  std::string_view value;     // empty for an option that takes none

  // The name without its dashes; empty for an argument not written as an option.
  std::string_view bare() const {
    const std::string_view arg = name;
    return arg.starts_with("--") ? arg.substr(2) : std::string_view{};
  }
};

bool isNumberSetting(std::string_view bare) {
  return std::ranges::any_of(kNumberOptions, [&](const SettingOption& o) { return bare == o.name; });
}

bool takesValue(std::string_view arg, std::string_view bare) {
  return arg == "--frames" || arg == "--size" || arg == "--scale" || arg == "--out" || arg == "--window-id" ||
         arg == "--idle" || arg == "--device" || arg == "--seed" || isNumberSetting(bare) || arg == "--geometry" ||
         arg == "--display" || arg == "--display-server" ||
         std::ranges::find(kIgnoredWithValue, bare) != std::end(kIgnoredWithValue);
}

// Asking for help or the version is answered whatever else is on the line.
std::optional<Mode> helpOrVersion(std::span<const std::string_view> args) {
  for (std::string_view arg : args)
    if (arg == "--help" || arg == "-h" || arg == "--version") return arg == "--version" ? Mode::Version : Mode::Help;
  return std::nullopt;
}

// Reads the line into Arguments, one group of options at a time. Each group's function says
// whether the option was one of its own. Problems a daemon's mode may leave out are kept in the
// order met, the first being the user's error in any other mode; a failure ends the reading in
// every mode.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<const std::string_view> args) : args_(args) {}
  ParseOutcome read(const char* screensaverWindow);

 private:
  // args_[i] and its value, which may be the next argument (`i` then moves on to it); none when
  // a problem was noted instead.
  std::optional<Option> nextOption(std::size_t& i);
  // The settings for this run: numbers, the colour and the flags with their "no-" forms.
  bool takeSetting(const Option& option);
  // The other options for every mode, the daemons' flags among them.
  bool takeRunOption(const Option& option);
  // The modes, of which one at most, --window-id and --idle with their values.
  bool takeMode(const Option& option);
  // `mode` from now on, or the failure of two that cannot be combined.
  void selectMode(Mode mode);
  // The options only headless rendering takes.
  bool takeHeadlessOption(const Option& option);
  // $XSCREENSAVER_WINDOW, then the checks of the whole line.
  ParseOutcome finish(const char* screensaverWindow);

  std::span<const std::string_view> args_;
  Arguments result_;
  bool modeGiven_ = false;
  bool framesGiven_ = false;
  // The first option that only headless rendering takes, to name it if the mode is another.
  std::string headlessOnly_;
  std::vector<std::string> problems_;
  std::optional<std::string> failure_;
};

ParseOutcome ArgumentReader::read(const char* screensaverWindow) {
  for (std::size_t i = 0; i < args_.size() && !failure_; ++i) {
    const std::optional<Option> option = nextOption(i);
    if (!option) continue;
    if (takeSetting(*option) || takeRunOption(*option) || takeMode(*option) || takeHeadlessOption(*option)) continue;
    problems_.push_back("unknown argument '" + std::string(option->original) + "' (see --help)");
  }
  if (failure_) return failure(*failure_);
  return finish(screensaverWindow);
}

std::optional<Option> ArgumentReader::nextOption(std::size_t& i) {
  // "--name=value" and "--name value" alike.
  std::optional<std::string_view> inlineValue;
  Option option;
  option.original = option.written = args_[i];
  if (option.written.starts_with("-")) {
    if (const auto eq = option.written.find('='); eq != std::string_view::npos) {
      inlineValue = option.written.substr(eq + 1);
      option.written = option.written.substr(0, eq);
    }
  }
  option.name = canonicalName(option.written);
  const bool needsValue = takesValue(option.name, option.bare());
  if (inlineValue && !needsValue) {
    problems_.push_back("option " + std::string(option.written) + " takes no value");
    return std::nullopt;
  }
  if (needsValue) {
    if (inlineValue) {
      option.value = *inlineValue;
    } else if (i + 1 < args_.size()) {
      option.value = args_[++i];
    } else {
      problems_.push_back("option " + std::string(option.written) + " needs a value");
      return std::nullopt;
    }
  }
  return option;
}

bool ArgumentReader::takeSetting(const Option& option) {
  const std::string_view bare = option.bare();
  const std::string_view value = option.value;
  if (isNumberSetting(bare)) {
    if (bare == "color") {
      const auto color = parseColor(value);
      if (!color) {
        problems_.push_back(std::string(option.written) + ": not a colour: '" + std::string(value) +
                            "' (RRGGBB or #RRGGBB)");
        return true;
      }
      result_.settings.set("colR", (*color)[0]);
      result_.settings.set("colG", (*color)[1]);
      result_.settings.set("colB", (*color)[2]);
    } else {
      const auto number = parseSettingNumber(value);
      if (!number) {
        problems_.push_back(std::string(option.written) + ": not a number: '" + std::string(value) + "'");
        return true;
      }
      for (const SettingOption& setting : kNumberOptions)
        if (bare == setting.name) result_.settings.set(setting.key, *number);
    }
    return true;
  }
  if (const auto flag = std::ranges::find_if(kFlagOptions, [&](const SettingOption& o) { return bare == o.name; });
      flag != std::end(kFlagOptions)) {
    result_.settings.set(flag->key, 1.0);
    return true;
  }
  if (const auto flag = std::ranges::find_if(
          kFlagOptions, [&](const SettingOption& o) { return bare.starts_with("no-") && bare.substr(3) == o.name; });
      flag != std::end(kFlagOptions)) {
    result_.settings.set(flag->key, 0.0);
    return true;
  }
  return false;
}

bool ArgumentReader::takeRunOption(const Option& option) {
  const std::string_view arg = option.name;
  const std::string_view bare = option.bare();
  const std::string_view value = option.value;
  const std::string_view written = option.written;
  if (arg == "--fps" || arg == "--no-fps") {
    result_.showFrameRate = arg == "--fps";
  } else if (std::ranges::find(kIgnoredFlags, bare) != std::end(kIgnoredFlags) ||
             std::ranges::find(kIgnoredWithValue, bare) != std::end(kIgnoredWithValue)) {
    // Taken, and without effect.
  } else if (arg == "--display") {
    if (value.empty())
      problems_.push_back(std::string(written) + ": the display name is empty");
    else
      result_.display = std::string(value);
  } else if (arg == "--display-server") {
    if (const auto server = parseDisplayServer(value))
      result_.displayServer = *server;
    else
      problems_.push_back(std::string(written) + ": not a display server: '" + std::string(value) +
                          "' (x11 or wayland)");
  } else if (arg == "--geometry") {
    // Honoured only where the program makes its window.
    if (const auto geometry = parseGeometry(value))
      result_.geometry = *geometry;
    else
      problems_.push_back(std::string(written) + ": not a geometry: '" + std::string(value) + "' (WxH+X+Y)");
  } else if (arg == "--device") {
    if (value != "soft" && value != "vulkan" && value != "auto")
      problems_.push_back("--device: not a device: '" + std::string(value) + "' (soft, vulkan or auto)");
    else
      result_.device = std::string(value);
  } else if (arg == "--seed") {
    if (const auto seed = parseInteger<std::uint64_t>(value))
      result_.seed = *seed;
    else
      problems_.push_back("--seed: not a seed: '" + std::string(value) + "' (0 to " +
                          std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")");
  } else {
    return false;
  }
  return true;
}

bool ArgumentReader::takeMode(const Option& option) {
  const std::string_view arg = option.name;
  const std::string_view value = option.value;
  if (arg == "--window") {
    selectMode(Mode::Window);
  } else if (arg == "--fullscreen") {
    selectMode(Mode::Fullscreen);
  } else if (arg == "--preview") {
    selectMode(Mode::Preview);
  } else if (arg == "--root") {
    selectMode(Mode::Root);
  } else if (arg == "--background") {
    selectMode(Mode::Background);
  } else if (arg == "--configure") {
    selectMode(Mode::Configure);
  } else if (arg == "--headless") {
    selectMode(Mode::Headless);
  } else if (arg == "--window-id") {
    const auto id = parseWindowId(value);
    if (!id) {
      failure_ = "--window-id: not a window id: '" + std::string(value) + "' (decimal or 0x hex)";
      return true;
    }
    result_.windowId = *id;
    selectMode(Mode::Embedded);
  } else if (arg == "--idle") {
    const auto seconds = parseIdleSeconds(value);
    if (!seconds) {
      failure_ = "--idle: not a time: '" + std::string(value) + "' (seconds, more than 0, at most 32767)";
      return true;
    }
    result_.idleSeconds = *seconds;
    selectMode(Mode::Idle);
  } else if (arg == "--list-devices") {
    selectMode(Mode::ListDevices);
  } else {
    return false;
  }
  return true;
}

void ArgumentReader::selectMode(Mode mode) {
  // xscreensaver's settings dialog previews a module by adding --window-id to its command
  // line, here `glyphfall --root`: the named window wins over the root window.
  const auto rootAndWindow = [](Mode a, Mode b) { return a == Mode::Root && b == Mode::Embedded; };
  if (modeGiven_ && (rootAndWindow(result_.mode, mode) || rootAndWindow(mode, result_.mode))) {
    result_.mode = Mode::Embedded;
    return;
  }
  if (modeGiven_ && mode != result_.mode) {
    failure_ = std::string(modeOption(result_.mode)) + " and " + modeOption(mode) + " cannot be combined";
    return;
  }
  result_.mode = mode;
  modeGiven_ = true;
}

bool ArgumentReader::takeHeadlessOption(const Option& option) {
  const std::string_view arg = option.name;
  const std::string_view value = option.value;
  if (arg == "--frames") {
    const auto frames = parseFrames(value);
    if (!frames) {
      problems_.push_back("--frames: not a frame count: '" + std::string(value) + "' (1 to " +
                          std::to_string(kMaximumFrames) + ")");
      return true;
    }
    result_.frames = *frames;
    framesGiven_ = true;
  } else if (arg == "--size") {
    const auto size = parseSize(value);
    if (!size) {
      problems_.push_back("--size: not a size: '" + std::string(value) + "' (WxH, each 1 to " +
                          std::to_string(kMaximumSide) + ")");
      return true;
    }
    result_.width = size->first;
    result_.height = size->second;
  } else if (arg == "--scale") {
    const auto scale = parseScale(value);
    if (!scale) {
      problems_.push_back("--scale: not a scale: '" + std::string(value) + "' (1/16 to 16)");
      return true;
    }
    result_.scale = *scale;
  } else if (arg == "--out") {
    if (value.empty()) {
      problems_.push_back("--out: the path is empty");
      return true;
    }
    result_.out = std::string(value);
  } else {
    return false;
  }
  if (headlessOnly_.empty()) headlessOnly_ = option.name;
  return true;
}

ParseOutcome ArgumentReader::finish(const char* screensaverWindow) {
  // xscreensaver names the window to draw into in the environment.
  const bool screensaverMode = !modeGiven_ || result_.mode == Mode::Root;
  if (screensaverWindow != nullptr && *screensaverWindow != '\0' && screensaverMode) {
    const auto id = parseWindowId(screensaverWindow);
    if (!id) return failure("XSCREENSAVER_WINDOW: not a window id: '" + std::string(screensaverWindow) + "'");
    result_.mode = Mode::Embedded;
    result_.windowId = *id;
  }

  if (result_.mode != Mode::Headless && !headlessOnly_.empty())
    problems_.push_back(headlessOnly_ + " is only for --headless");
  const bool daemonMode = result_.mode == Mode::Root || result_.mode == Mode::Embedded;
  if (!problems_.empty() && !daemonMode) return failure(problems_.front());
  if (result_.mode == Mode::Headless && !framesGiven_) return failure("--headless needs --frames N");

  std::vector<std::string> ignored;
  for (const std::string& problem : problems_) ignored.push_back("glyphfall: " + problem + "; ignored");
  return {result_, {}, std::move(ignored)};
}

}  // namespace

std::optional<DisplayServer> parseDisplayServer(std::string_view text) {
  if (text == "x11") return DisplayServer::X11;
  if (text == "wayland") return DisplayServer::Wayland;
  return std::nullopt;
}

std::optional<unsigned long> parseWindowId(std::string_view text) {
  std::optional<unsigned long> value;
  // The prefix is cut off because from_chars does not accept one in base 16: "0x7b" is parsed as
  // "7b" and gives 123.
  if (text.starts_with("0x") || text.starts_with("0X"))
    value = parseInteger<unsigned long>(text.substr(2), 16);
  else
    value = parseInteger<unsigned long>(text);
  // Where unsigned long has 64 bits, 0x100000000 parses without an error, so the 32-bit limit
  // needs its own test.
  if (!value || *value == 0 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return value;
}

ParseOutcome parseArguments(std::span<const std::string_view> args, const char* screensaverWindow) {
  if (const std::optional<Mode> asked = helpOrVersion(args)) {
    Arguments answer;
    answer.mode = *asked;
    return {answer, {}, {}};
  }
  return ArgumentReader(args).read(screensaverWindow);
}

}  // namespace app
