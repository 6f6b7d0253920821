/*
 * Runs app::parseArguments over tables of command lines and compares the outcome with expected
 * records or message fragments. Small builders derive an expected app::Arguments from a default
 * one, so a row states only what its options change. Two tests cover accepted input, one for modes
 * and their values and one for the settings overrides. The other two cover bad input, which is an
 * error for a person but is mostly reported as ignored when a screensaver daemon starts the
 * program. Each loop traces its row's arguments, so a failure names the row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/Arguments.h"
#include "settings/GlyphfallSettings.h"

namespace {

using app::Mode;

// The second parameter plays the XSCREENSAVER_WINDOW variable without touching the real
// environment: nullptr means unset, which differs from a variable set to an empty string.
app::ParseOutcome parse(std::vector<std::string_view> args, const char* screensaverWindow = nullptr) {
  return app::parseArguments(args, screensaverWindow);
}

// The base of the other builders. Fields it leaves alone keep the defaults of app::Arguments, so a
// comparison with it also checks that the parser left them alone.
app::Arguments mode(Mode m) {
  app::Arguments a;
  a.mode = m;
  return a;
}
app::Arguments embedded(unsigned long id) {
  app::Arguments a = mode(Mode::Embedded);
  a.windowId = id;
  return a;
}
// The default size and scale here are themselves expectations: "--headless --frames 3" must come
// back as 1920 by 1080 at scale 1.
app::Arguments headless(long frames, int width = 1920, int height = 1080, double scale = 1.0, std::string out = {}) {
  app::Arguments a = mode(Mode::Headless);
  a.frames = frames;
  a.width = width;
  a.height = height;
  a.scale = scale;
  a.out = std::move(out);
  return a;
}

app::Arguments idle(double seconds) {
  app::Arguments a = mode(Mode::Idle);
  a.idleSeconds = seconds;
  return a;
}

// Takes a finished record and returns it with one field changed, as the next four builders do, so
// they can be wrapped around any mode, as in seeded(embedded(5), 42).
app::Arguments seeded(app::Arguments a, std::uint64_t seed) {
  a.seed = seed;
  return a;
}
app::Arguments framed(app::Arguments a) {
  a.showFrameRate = true;
  return a;
}
app::Arguments onDisplay(app::Arguments a, std::string display) {
  a.display = std::move(display);
  return a;
}
app::Arguments onServer(app::Arguments a, app::DisplayServer server) {
  a.displayServer = server;
  return a;
}
app::Arguments placedAt(app::Arguments a, app::WindowGeometry geometry) {
  a.geometry = geometry;
  return a;
}

struct Good {
  std::vector<std::string_view> args;
  const char* screensaverWindow;
  app::Arguments expected;
};

// Accepted rows pin the limits from the inside: sizes 1 and 16384, scales 0.0625 and 16, an idle
// time of 32767, and the smallest and largest 64-bit seed. The rejecting test further down holds
// the values just outside them, so a changed limit has to be changed in both tables.
TEST(Arguments, AcceptsEveryModeAndItsValues) {
  // Some rows fix less obvious rules. A repeated option takes its last value, so "--seed 1 --seed
  // 2" gives 2, and "--fps -no-fps" gives no frame rate. Seeds are decimal even with leading
  // zeros: "0042" is 42, not octal 34. In the geometry "-0+5" the first offset is 0 with its flag
  // set, because an integer 0 cannot carry the minus sign. The malformed window "zz" does no harm
  // beside --headless, since the variable is not needed there.
  const Good cases[] = {
      {{}, nullptr, mode(Mode::Window)},
      {{"--fullscreen"}, nullptr, mode(Mode::Fullscreen)},
      {{"--preview"}, nullptr, mode(Mode::Preview)},
      {{"--configure"}, nullptr, mode(Mode::Configure)},
      {{"--root"}, nullptr, mode(Mode::Root)},
      {{"-root"}, nullptr, mode(Mode::Root)},
      {{"--window-id", "12345"}, nullptr, embedded(12345)},
      {{"--window-id", "0x1c00007"}, nullptr, embedded(0x1c00007)},
      {{"--window-id=0XFFFFFFFF"}, nullptr, embedded(0xffffffff)},
      {{"--headless", "--frames", "3"}, nullptr, headless(3)},
      {{"--frames=180", "--headless", "--size", "640x360", "--scale", "1.5", "--out", "shots"},
       nullptr,
       headless(180, 640, 360, 1.5, "shots")},
      {{"--headless", "--frames", "1", "--size=1X1", "--scale=16"}, nullptr, headless(1, 1, 1, 16.0)},
      {{"--headless", "--frames", "1", "--size=16384x16384", "--scale=0.0625"},
       nullptr,
       headless(1, 16384, 16384, 0.0625)},
      {{"--idle", "300"}, nullptr, idle(300.0)},
      {{"--idle=0.5", "--seed", "4"}, nullptr, seeded(idle(0.5), 4)},
      {{"--idle", "32767"}, nullptr, idle(32767.0)},
      // The user's own mode, not the daemon's window.
      {{"--idle", "60"}, "77", idle(60.0)},
      // The same mode twice is no conflict.
      {{"--preview", "--preview"}, nullptr, mode(Mode::Preview)},
      // xscreensaver's window, plainly or in place of the root window.
      {{}, "0x400001", embedded(0x400001)},
      {{"--root"}, "77", embedded(77)},
      // An explicit window or another mode wins over the environment.
      {{"--window-id", "5"}, "77", embedded(5)},
      // The daemon's settings dialog previews `glyphfall --root` with --window-id added.
      {{"--root", "--window-id", "3"}, nullptr, embedded(3)},
      {{"--window-id", "3", "-root"}, "77", embedded(3)},
      {{"--preview"}, "77", mode(Mode::Preview)},
      {{"--headless", "--frames", "2"}, "zz", headless(2)},
      {{}, "", mode(Mode::Window)},
      {{"--size", "zz", "--help"}, nullptr, mode(Mode::Help)},
      {{"-h"}, nullptr, mode(Mode::Help)},
      // A seed in every mode, at both ends of its range.
      {{"--seed", "0"}, nullptr, seeded(mode(Mode::Window), 0)},
      {{"--fullscreen", "--seed=18446744073709551615"}, nullptr, seeded(mode(Mode::Fullscreen), UINT64_MAX)},
      {{"--seed", "7", "--preview"}, nullptr, seeded(mode(Mode::Preview), 7)},
      {{"--window-id", "5", "--seed", "0042"}, nullptr, seeded(embedded(5), 42)},
      {{"--root", "--seed", "9"}, "77", seeded(embedded(77), 9)},
      {{"--root", "--seed", "9"}, nullptr, seeded(mode(Mode::Root), 9)},
      {{"--headless", "--frames", "2", "--seed", "1", "--seed", "2"}, nullptr, seeded(headless(2), 2)},
      {{"--version", "--bogus"}, nullptr, mode(Mode::Version)},
      // The daemons' flags, with one dash or two; those that change nothing here are taken too.
      {{"-root", "-fps"}, nullptr, framed(mode(Mode::Root))},
      {{"--root", "--fps", "-no-fps"}, nullptr, mode(Mode::Root)},
      {{"-root", "-visual", "default", "-install", "--noinstall", "-mono", "--pair"}, nullptr, mode(Mode::Root)},
      {{"-window-id", "0x20", "--visual=0x21"}, nullptr, embedded(0x20)},
      {{"-window"}, nullptr, mode(Mode::Window)},
      {{"--window", "--fps"}, "77", framed(mode(Mode::Window))},
      {{"-display", ":3", "-root"}, nullptr, onDisplay(mode(Mode::Root), ":3")},
      {{"--display=host:0.1"}, nullptr, onDisplay(mode(Mode::Window), "host:0.1")},
      {{"-geometry", "640x480+10-20"}, nullptr, placedAt(mode(Mode::Window), {10, -20, false, true, 640u, 480u})},
      {{"--preview", "--geometry=-0+5"}, nullptr, placedAt(mode(Mode::Preview), {0, 5, true, false, {}, {}})},
      {{"-geometry", "300x200"}, nullptr, placedAt(mode(Mode::Window), {{}, {}, false, false, 300u, 200u})},
      {{"--background"}, nullptr, mode(Mode::Background)},
      {{"--fullscreen", "--display-server", "wayland"},
       nullptr,
       onServer(mode(Mode::Fullscreen), app::DisplayServer::Wayland)},
      {{"--display-server=x11", "--display-server=wayland"},
       nullptr,
       onServer(mode(Mode::Window), app::DisplayServer::Wayland)},
      {{"--background", "--display-server", "x11"}, nullptr, onServer(mode(Mode::Background), app::DisplayServer::X11)},
  };
  for (const Good& c : cases) {
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    // Stays in force to the end of the loop body, so a failed check below prints the whole command
    // line and the variable's value.
    SCOPED_TRACE(joined + "| XSCREENSAVER_WINDOW=" + (c.screensaverWindow ? c.screensaverWindow : "(unset)"));
    const app::ParseOutcome outcome = parse(c.args, c.screensaverWindow);
    // An ASSERT, because the next line dereferences the optional. It leaves the whole test
    // function, so the rows after a rejected one are not run.
    ASSERT_TRUE(outcome.arguments.has_value()) << outcome.error;
    const app::Arguments& a = *outcome.arguments;
    EXPECT_EQ(a.mode, c.expected.mode);
    // For help only the mode counts. The row "--size zz --help" shows that a bad value typed
    // before it does not turn the request into an error. Version gets no such exception: its
    // remaining fields must still hold their defaults.
    if (a.mode == Mode::Help) continue;
    EXPECT_EQ(a.frames, c.expected.frames);
    EXPECT_EQ(a.width, c.expected.width);
    EXPECT_EQ(a.height, c.expected.height);
    // Exact comparison of doubles works because the scales in the table, such as 1.5, 16 and
    // 0.0625, are exact binary fractions.
    EXPECT_EQ(a.scale, c.expected.scale);
    EXPECT_EQ(a.out, c.expected.out);
    EXPECT_EQ(a.windowId, c.expected.windowId);
    EXPECT_EQ(a.idleSeconds, c.expected.idleSeconds);
    EXPECT_EQ(a.seed, c.expected.seed);
    EXPECT_EQ(a.showFrameRate, c.expected.showFrameRate);
    EXPECT_EQ(a.display, c.expected.display);
    EXPECT_EQ(a.geometry, c.expected.geometry);
    EXPECT_EQ(a.displayServer, c.expected.displayServer);
    EXPECT_TRUE(a.settings.empty());
    // The streamed front() is evaluated only when the check fails, which is when the list has an
    // entry.
    EXPECT_TRUE(outcome.ignored.empty()) << outcome.ignored.front();
  }
}

template <typename T>
GlyphfallSettings with(T GlyphfallSettings::*field, T value) {
  GlyphfallSettings s;
  s.*field = value;
  return s;
}
// A colour option sets three fields at once, each a byte divided by 255: "ff8000" gives 255/255 =
// 1, 128/255 and 0.
GlyphfallSettings colored(double r, double g, double b) {
  GlyphfallSettings s;
  s.colR = r;
  s.colG = g;
  s.colB = b;
  return s;
}

TEST(Arguments, EverySettingInBothFormsOverTheStoredRecordInEveryMode) {
  using S = GlyphfallSettings;
  // Each row pairs options with the record they give over the defaults. Values are not limited
  // here, so a density of -3 passes through unchanged, and its leading dash does not make it an
  // option. Hex digits may be of either case, and the # is optional. Of "--dynamics -no-dynamics"
  // the later one holds.
  const std::vector<std::pair<std::vector<std::string_view>, GlyphfallSettings>> cases = {
      {{"--speed", "2.5"}, with(&S::speed, 2.5)},
      {{"-speed", "0.05"}, with(&S::speed, 0.05)},  // stored as given: the renderer clamps it
      {{"--density=0.4"}, with(&S::density, 0.4)},
      {{"-density", "-3"}, with(&S::density, -3.0)},
      {{"--font-scale", "1.5"}, with(&S::fontScale, 1.5)},
      {{"-font-scale", "1e1"}, with(&S::fontScale, 10.0)},
      {{"--glow", "0"}, with(&S::glow, 0.0)},
      {{"--bloom", "1.25"}, with(&S::bloomStr, 1.25)},
      {{"--color", "ff8000"}, colored(1.0, 128 / 255.0, 0.0)},
      {{"-color", "#00Ff7f"}, colored(0.0, 1.0, 127 / 255.0)},
      {{"--crt"}, with(&S::crt, true)},
      {{"-no-depth-blur"}, with(&S::depthBlur, false)},
      {{"--depth-blur"}, with(&S::depthBlur, true)},
      {{"--dynamics", "-no-dynamics"}, with(&S::dynamics, false)},
      {{"-messages"}, with(&S::messages, true)},
      {{"--no-crt"}, with(&S::crt, false)},
  };
  // Values unlike the defaults, so that each override shows.
  GlyphfallSettings stored;
  stored.crt = true;
  stored.depthBlur = false;
  stored.dynamics = true;
  stored.messages = false;
  stored.speed = 1.1;
  for (const auto& [args, expected] : cases) {
    // --root is among them because a daemon's mode leaves bad input out instead of failing; the
    // check that nothing was ignored shows that the setting was really taken there.
    for (const std::string_view modeOption : {"--preview", "--root", "--headless"}) {
      std::vector<std::string_view> line = args;
      line.push_back(modeOption);
      // Without a frame count --headless is refused, and the row would fail for a reason that has
      // nothing to do with its setting.
      if (modeOption == "--headless") line.insert(line.end(), {"--frames", "1"});
      SCOPED_TRACE(std::string(args.front()) + " " + std::string(modeOption));
      const app::ParseOutcome outcome = parse(line);
      ASSERT_TRUE(outcome.arguments) << outcome.error;
      EXPECT_TRUE(outcome.ignored.empty());
      // Only the given setting changes: over the defaults it gives `expected`, over another
      // record that record with just that setting replaced.
      EXPECT_EQ(outcome.arguments->settings.over(GlyphfallSettings{}), expected);
      const GlyphfallSettings over = outcome.arguments->settings.over(stored);
      // Counts the fields that differ from the stored record, going through the settings table so
      // that a new setting joins the count by itself.
      int changed = 0;
      for (const SettingKey& row : kSettingKeys)
        changed += std::visit([&](auto field) { return over.*field != stored.*field; }, row.field);
      // Three is the colour's share: red, green and blue. Other rows change one field, or none
      // when the stored value already matches, as with --crt over a stored true. It is an upper
      // bound only; the exact values are checked over the defaults above.
      EXPECT_LE(changed, 3);
    }
  }
}

// What a person typed wrong is status 2; a daemon's mode logs it, keeps the stored value and
// draws.
TEST(Arguments, InADaemonsModeBadInputIsLoggedAndLeftOut) {
  // The second member is a fragment of the message, which must be the same whether it arrives as a
  // person's error or as a daemon's ignored entry. Option names are quoted with the dashes that
  // were typed, so "-speed" is not reported as "--speed".
  const std::vector<std::pair<std::vector<std::string_view>, const char*>> cases = {
      {{"--speed", "junk"}, "--speed: not a number: 'junk'"},
      {{"-speed", "nan"}, "-speed: not a number: 'nan'"},
      {{"--glow", "inf"}, "'inf'"},
      {{"--bloom", "-inf"}, "'-inf'"},
      {{"--density="}, "--density: not a number: ''"},
      {{"--font-scale", "1.5x"}, "'1.5x'"},
      {{"--color", "12345"}, "--color: not a colour: '12345' (RRGGBB or #RRGGBB)"},
      {{"-color", "#12345g"}, "'#12345g'"},
      {{"--color", "##123456"}, "'##123456'"},
      {{"--color", "+12345"}, "'+12345'"},
      {{"--crt=yes"}, "option --crt takes no value"},
      {{"--speed"}, "option --speed needs a value"},
      {{"-geometry", "junk"}, "-geometry: not a geometry: 'junk'"},
      {{"--geometry", "0x0"}, "not a geometry"},
      {{"-display", ""}, "the display name is empty"},
      {{"--what"}, "unknown argument '--what'"},
      {{"-speedy", "2"}, "unknown argument '-speedy'"},
      {{"--frames", "3"}, "--frames is only for --headless"},
      {{"--seed", "x"}, "--seed: not a seed: 'x'"},
  };
  for (const auto& [args, says] : cases) {
    SCOPED_TRACE(std::string(args.front()));
    // With no mode option and no window from the environment this is a person's start, so the same
    // arguments have to be refused outright.
    const auto person = parse(args);
    EXPECT_FALSE(person.arguments);
    EXPECT_NE(person.error.find(says), std::string::npos) << person.error;

    // One way a daemon may start the program: the arguments it puts first, the window it passes in
    // the environment, and the mode that must result. The last of the three gives no option at all
    // and is recognised by the variable alone.
    struct Daemon {
      std::vector<std::string_view> before;
      const char* screensaverWindow;
      Mode mode;
    };
    for (const Daemon& daemon :
         {Daemon{{"-root"}, nullptr, Mode::Root}, Daemon{{"--window-id", "9"}, nullptr, Mode::Embedded},
          Daemon{{}, "0x40", Mode::Embedded}}) {
      std::vector<std::string_view> line = daemon.before;
      // The bad arguments go last so that a missing value stays missing. In front of "-root", a
      // bare "--speed" would be followed by another word.
      line.insert(line.end(), args.begin(), args.end());
      const auto outcome = parse(line, daemon.screensaverWindow);
      ASSERT_TRUE(outcome.arguments) << outcome.error;
      EXPECT_EQ(outcome.arguments->mode, daemon.mode);
      // Usually an option and its value make one entry: "--frames 3" is left out as a unit.
      // "-speedy" is unknown, so the parser cannot tell that "2" belongs to it, and the two words
      // are reported separately. The check has to stop the test, since front() below needs an
      // entry.
      ASSERT_EQ(outcome.ignored.size(), args.front() == "-speedy" ? 2u : 1u);
      EXPECT_NE(outcome.ignored.front().find(says), std::string::npos) << outcome.ignored.front();
      // Searching backwards from position 0 can match only at the very start, so this asks whether
      // the message begins with the program's name.
      EXPECT_EQ(outcome.ignored.front().rfind("glyphfall: ", 0), 0u);
      EXPECT_TRUE(outcome.arguments->settings.empty()) << "the stored values stand";
    }
  }
}

struct Bad {
  std::vector<std::string_view> args;
  const char* screensaverWindow;
  // A part of the message that names what is wrong.
  const char* says;
};

// Covers the errors that end the start. Bad window ids and conflicting modes stay errors even with
// --root or XSCREENSAVER_WINDOW, unlike the options that the test above sees left out.
TEST(Arguments, RejectsBadInputWithAMessageNamingIt) {
  // Numbers must fill the whole text: "2x", "5s" and " 1" are refused, and so is a plus sign on a
  // frame count or seed. Several rows are too large for their type or limit: 0x100000000 is one
  // past 32 bits, 18446744073709551616 is 2^64, and 1e400 exceeds a double. Conflict messages name
  // the two modes in the order they were typed. An empty value, as in "--seed=", is a bad value,
  // while a bare "--seed" at the end lacks one.
  const Bad cases[] = {
      {{"--headless", "--frames", "0"}, nullptr, "--frames: not a frame count: '0'"},
      {{"--headless", "--frames", "-1"}, nullptr, "'-1'"},
      {{"--headless", "--frames", "+5"}, nullptr, "'+5'"},
      {{"--headless", "--frames", "3.5"}, nullptr, "'3.5'"},
      {{"--headless", "--frames", "99999999999999999999"}, nullptr, "not a frame count"},
      {{"--headless", "--frames", ""}, nullptr, "not a frame count"},
      {{"--headless"}, nullptr, "--headless needs --frames N"},
      {{"--headless", "--frames"}, nullptr, "--frames needs a value"},
      {{"--headless", "--frames", "1", "--size", "0x0"}, nullptr, "--size: not a size: '0x0'"},
      {{"--headless", "--frames", "1", "--size", "640"}, nullptr, "'640'"},
      {{"--headless", "--frames", "1", "--size", "640x"}, nullptr, "'640x'"},
      {{"--headless", "--frames", "1", "--size", "x480"}, nullptr, "'x480'"},
      {{"--headless", "--frames", "1", "--size", "-640x480"}, nullptr, "'-640x480'"},
      {{"--headless", "--frames", "1", "--size", "640x480x3"}, nullptr, "'640x480x3'"},
      {{"--headless", "--frames", "1", "--size", "16385x10"}, nullptr, "not a size"},
      {{"--headless", "--frames", "1", "--scale", "0"}, nullptr, "--scale: not a scale: '0'"},
      {{"--headless", "--frames", "1", "--scale", "-1"}, nullptr, "'-1'"},
      {{"--headless", "--frames", "1", "--scale", "nan"}, nullptr, "'nan'"},
      {{"--headless", "--frames", "1", "--scale", "inf"}, nullptr, "'inf'"},
      {{"--headless", "--frames", "1", "--scale", "16.01"}, nullptr, "'16.01' (1/16 to 16)"},
      {{"--headless", "--frames", "1", "--scale", "0.0624"}, nullptr, "'0.0624'"},
      {{"--headless", "--frames", "1", "--scale", "1e-400"}, nullptr, "'1e-400'"},
      {{"--headless", "--frames", "1", "--scale", "1e400"}, nullptr, "'1e400'"},
      {{"--headless", "--frames", "1", "--scale", "2x"}, nullptr, "'2x'"},
      {{"--headless", "--frames", "1", "--out", ""}, nullptr, "--out: the path is empty"},
      {{"--window-id", "zz"}, nullptr, "--window-id: not a window id: 'zz'"},
      {{"--window-id", "0"}, nullptr, "'0'"},
      {{"--window-id", "0x"}, nullptr, "'0x'"},
      {{"--window-id", "0x100000000"}, nullptr, "'0x100000000'"},
      {{"--window-id", "-3"}, nullptr, "'-3'"},
      {{"--window-id"}, nullptr, "--window-id needs a value"},
      {{}, "zz", "XSCREENSAVER_WINDOW: not a window id: 'zz'"},
      {{"--root"}, "0", "XSCREENSAVER_WINDOW"},
      {{"--fullscreen", "--preview"}, nullptr, "--fullscreen and --preview cannot be combined"},
      {{"--display-server", "mir"}, nullptr, "--display-server: not a display server: 'mir' (x11 or wayland)"},
      {{"--display-server", "X11"}, nullptr, "'X11'"},
      {{"--display-server"}, nullptr, "--display-server needs a value"},
      {{"--background", "--root"}, nullptr, "--background and --root cannot be combined"},
      {{"--root", "--preview"}, nullptr, "--root and --preview cannot be combined"},
      {{"--frames", "3"}, nullptr, "--frames is only for --headless"},
      {{"--preview", "--size", "10x10"}, nullptr, "--size is only for --headless"},
      {{"--bogus"}, nullptr, "unknown argument '--bogus'"},
      {{"stray"}, nullptr, "unknown argument 'stray'"},
      {{"--preview=yes"}, nullptr, "option --preview takes no value"},
      {{"--seed", "x"}, nullptr, "--seed: not a seed: 'x' (0 to 18446744073709551615)"},
      {{"--seed", "-1"}, nullptr, "'-1'"},
      {{"--seed", "+1"}, nullptr, "'+1'"},
      {{"--seed", "18446744073709551616"}, nullptr, "'18446744073709551616'"},
      {{"--seed", "0x10"}, nullptr, "'0x10'"},
      {{"--seed", "1.5"}, nullptr, "'1.5'"},
      {{"--seed", " 1"}, nullptr, "' 1'"},
      {{"--seed="}, nullptr, "--seed: not a seed: ''"},
      {{"--preview", "--seed"}, nullptr, "--seed needs a value"},
      {{"--idle", "0"}, nullptr, "--idle: not a time: '0'"},
      {{"--idle", "-5"}, nullptr, "'-5'"},
      {{"--idle", "5s"}, nullptr, "'5s'"},
      {{"--idle", "nan"}, nullptr, "'nan'"},
      {{"--idle", "inf"}, nullptr, "'inf'"},
      {{"--idle", "32767.5"}, nullptr, "at most 32767"},
      {{"--idle="}, nullptr, "--idle: not a time: ''"},
      {{"--idle"}, nullptr, "--idle needs a value"},
      {{"--idle", "5", "--fullscreen"}, nullptr, "--idle and --fullscreen cannot be combined"},
      {{"--root", "--idle", "5"}, nullptr, "--root and --idle cannot be combined"},
  };
  for (const Bad& c : cases) {
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const app::ParseOutcome outcome = parse(c.args, c.screensaverWindow);
    EXPECT_FALSE(outcome.arguments.has_value());
    // Looks for a fragment, so many rows give just the quoted value; another row for the same
    // option usually holds the wording around it.
    EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.error.rfind("glyphfall: ", 0), 0u) << outcome.error;
  }
}

}  // namespace
