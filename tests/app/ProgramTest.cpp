// The built program as a user or xscreensaver runs it: its command line, headless output, and
// the real rain on a private X server.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/app/Subprocess.h"
#include "tests/app/XProbe.h"
#include "tests/app/XvfbServer.h"
#include "tests/support/PngRead.h"

namespace {

using namespace testing_app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = GLYPHFALL_BINARY;

// How soon a stop signal must have ended the program. A sanitizer build's own exit-time leak
// check takes seconds on a busy machine, whatever the program does; there the stop paths are
// checked for their errors and their end, the half second in the normal build.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
constexpr auto kStopLimit = std::chrono::milliseconds(10000);
#else
constexpr bool kSanitized = false;
constexpr auto kStopLimit = std::chrono::milliseconds(500);
#endif
// Captures the frame count, width and height. The timings are checked for their form alone, as
// their values differ from run to run.
const std::regex kSummary(
    R"(frames=(\d+) size=(\d+)x(\d+) wall_s=\d+\.\d{3} cpu_s=\d+\.\d{3} cpu_ms_per_frame=\d+\.\d{2} fps=\d+\.\d)");

// Gives each test a temporary folder that is also the program's working directory, so relative
// --out paths end up in `dir` and go with it in TearDown.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glyphfall-program-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why the pattern is a writable array
    // and not a string constant.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directory(dir / "config");
    // The settings store stays inside the test; GTK looks for no session services.
    env = {{"XDG_CONFIG_HOME", (dir / "config").string()},
           {"GSETTINGS_BACKEND", "memory"},
           {"NO_AT_BRIDGE", "1"},
           {"GDK_SCALE", ""},
           {"XSCREENSAVER_WINDOW", ""}};
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the program to its end. Entries in `extra` replace those of the same name in `env`.
  Finished run(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
               std::chrono::milliseconds timeout = 60s) {
    args.insert(args.begin(), kProgram);
    // A copy, so that an override lasts for one run and does not leak into the next one of the
    // same test.
    auto variables = env;
    for (auto& [k, v] : extra) variables[k] = v;
    return runToEnd(args, variables, timeout, dir);
  }

  fs::path dir;
  std::map<std::string, std::string> env;
};

// Green rain on black: a share of green pixels, mostly black.
void expectRain(const RgbaImage& image) {
  long green = 0, black = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.at(x, y);
      // Near black is enough: up to 7 in each channel.
      if (p[0] < 8 && p[1] < 8 && p[2] < 8) ++black;
      // Green must be clearly dominant: (20, 100, 40) counts, (60, 100, 60) does not, since 100 is
      // not more than twice 60. Pixels that fit neither test, such as white or dim ones, still
      // count in the total.
      if (p[1] > 60 && p[1] > 2 * p[0] && p[1] > 2 * p[2]) ++green;
    }
  // Computed in floating point, so the share below is not cut down to 0 by integer division.
  const double total = static_cast<double>(image.width) * image.height;
  EXPECT_GT(green, 0) << "no green glyphs";
  EXPECT_GT(static_cast<double>(black) / total, 0.5) << "the background is not black";
}

// Asks only that each item is mentioned somewhere in the text; wording, order and layout may
// change freely.
TEST_F(Program, HelpListsEveryMode) {
  const Finished f = run({"--help"});
  EXPECT_EQ(f.exitCode, 0);
  for (const char* item : {"--fullscreen",
                           "--preview",
                           "--window-id",
                           "XSCREENSAVER_WINDOW",
                           "--root",
                           "--configure",
                           "--headless",
                           "--frames",
                           "--size",
                           "--scale",
                           "--out",
                           "--seed",
                           "SIGTERM",
                           "--speed",
                           "--density",
                           "--font-scale",
                           "--glow",
                           "--bloom",
                           "--color",
                           "--crt",
                           "--no-crt",
                           "--depth-blur",
                           "--no-depth-blur",
                           "--dynamics",
                           "--no-dynamics",
                           "--messages",
                           "--no-messages",
                           "--fps",
                           "-geometry",
                           "-display",
                           "-visual",
                           "--version",
                           "--idle",
                           "--background",
                           "--display-server",
                           "GLYPHFALL_DISPLAY_SERVER"})
    EXPECT_NE(f.out.find(item), std::string::npos) << item;
}

// Neither the shell's display nor a warning may play a part: standard output is compared whole,
// and standard error must stay empty.
TEST_F(Program, VersionIsTheProjectsOnALine) {
  const Finished f = run({"--version"}, {{"DISPLAY", ""}});
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(f.out, "glyphfall " GLYPHFALL_VERSION "\n");
  EXPECT_TRUE(f.err.empty()) << f.err;
}

// The counter is drawn into the picture itself: a headless frame with --fps has bright pixels
// in its lower left corner where the same frame without it has none, on every device.
TEST_F(Program, FrameRateShowsInTheLowerLeftCorner) {
  for (const char* device : {"soft", "vulkan"}) {
    SCOPED_TRACE(device);
    // Size, seed and frame number are the same for both runs, so the counter is what may differ
    // between the two pictures.
    const std::vector<std::string> common = {"--headless", "--frames", "40",       "--size", "320x180",
                                             "--seed",     "5",        "--device", device};
    auto with = common, without = common;
    with.insert(with.end(), {"--fps", "--out", "with.png"});
    without.insert(without.end(), {"--out", "without.png"});
    ASSERT_EQ(run(with, {{"DISPLAY", ""}}).exitCode, 0);
    ASSERT_EQ(run(without, {{"DISPLAY", ""}}).exitCode, 0);
    const auto a = readPng((dir / "with.png").string());
    const auto b = readPng((dir / "without.png").string());
    ASSERT_TRUE(a && b);
    // Nearly white, with all three channels above 200; ordinary green rain does not reach that in
    // red and blue.
    const auto bright = [](const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    // In the 320x180 picture the corner is columns 0 to 79 and rows 166 to 179. Pixels that became
    // bright there are counted in onlyWith, those anywhere else in elsewhere.
    long onlyWith = 0, elsewhere = 0;
    for (int y = 0; y < a->height; ++y)
      for (int x = 0; x < a->width; ++x) {
        // One direction only: a pixel that is bright without the counter and dark with it is not
        // counted.
        const bool differs = bright(a->at(x, y)) && !bright(b->at(x, y));
        (x < 80 && y >= a->height - 14 ? onlyWith : elsewhere) += differs ? 1 : 0;
      }
    EXPECT_GT(onlyWith, 40) << "the digits";
    EXPECT_EQ(elsewhere, 0) << "the rest of the picture is the same rain";
  }
}

// Strict parsing for ordinary command lines. In --root mode an unknown argument is logged and
// ignored instead, see RootModeTakesTheDaemonsFlagsAndLogsWhatItCannotUse.
TEST_F(Program, BadArgumentsExitWithCodeTwoAndOneLine) {
  // Covers values out of range, values missing, modes that exclude each other and unknown names.
  // The long seed is 2^64, one more than an unsigned 64-bit number can hold.
  const std::vector<std::vector<std::string>> cases = {
      {"--headless", "--frames", "1", "--size", "0x0"},
      {"--headless", "--frames", "-1"},
      {"--window-id", "zz"},
      {"--frames"},
      {"--preview", "--fullscreen"},
      {"--what"},
      {"--preview", "--seed", "18446744073709551616"},
      {"--headless", "--frames", "1", "--out", "/dev/null"},
      {"--speed", "nan"},
      {"--preview", "-color", "12345g"},
      {"--fps=1"},
      {"-bogus", "--fullscreen"},
      {"--idle", "0"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const Finished f = run(args, {{"DISPLAY", ""}});
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(f.out.empty());
    // rfind with position 0 looks at the start alone, so this means "begins with".
    EXPECT_EQ(f.err.rfind("glyphfall: ", 0), 0u) << f.err;
    // A single newline means a single message, with no usage text after it.
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
  }
  // The window may also come from the environment, and an unreadable id there ends the run the
  // same way as one after --window-id.
  const Finished f = run({}, {{"XSCREENSAVER_WINDOW", "zz"}});
  EXPECT_EQ(f.exitCode, 2) << f.err;
}

// An --out name without .png is taken as a folder that receives one numbered picture per frame;
// other tests pass a .png name and get a single picture.
TEST_F(Program, HeadlessWritesEveryFrameAndOneSummaryLine) {
  const Finished f = run({"--headless", "--frames", "4", "--size", "160x90", "--out", "frames"}, {{"DISPLAY", ""}});
  ASSERT_EQ(f.exitCode, 0) << f.err;
  std::smatch m;
  // The dot does not match a newline and regex_match needs the whole text, so a second line of
  // output fails here.
  ASSERT_TRUE(std::regex_match(f.out, m, std::regex("(.*)\n"))) << "exactly one line: " << f.out;
  // Copied because m is filled again by the next match, and its results then point into this
  // string, which has to stay alive while they are read.
  const std::string line = m[1];
  ASSERT_TRUE(std::regex_match(line, m, kSummary)) << line;
  EXPECT_EQ(m[1], "4");
  EXPECT_EQ(m[2], "160");
  EXPECT_EQ(m[3], "90");
  for (int i = 1; i <= 4; ++i) {
    // Four zeros and one digit make up the five-digit number, so this way of building the name
    // holds for frames 1 to 9.
    const auto png = readPng((dir / "frames" / ("frame_0000" + std::to_string(i) + ".png")).string());
    ASSERT_TRUE(png) << i;
    EXPECT_EQ(png->width, 160);
    EXPECT_EQ(png->height, 90);
  }
  // Numbering starts at 1, so a fifth file would mean one frame too many.
  EXPECT_FALSE(fs::exists(dir / "frames" / "frame_00005.png"));
}

// Standard output closed, or a pipe nobody reads any more (`glyphfall --help | head -0`): the
// run itself did not fail.
TEST_F(Program, AClosedStandardOutputIsNotAFailure) {
  int brokenPipe[2];
  ASSERT_EQ(pipe(brokenPipe), 0);
  // With the reading end closed, any write to the pipe fails with EPIPE and raises SIGPIPE, whose
  // default action kills the process.
  close(brokenPipe[0]);
  // exec puts the program in the shell's place, so the status and signal seen by the test are the
  // program's own. The descriptor is named by its number, which works because pipe() does not mark
  // it close-on-exec.
  const std::string toBrokenPipe = "exec \"$@\" >&" + std::to_string(brokenPipe[1]);
  for (const std::string& redirect : {std::string("exec \"$@\" >&-"), toBrokenPipe}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"},
          std::vector<std::string>{"--headless", "--frames", "2", "--size", "64x48"}}) {
      SCOPED_TRACE(redirect + " " + args.front());
      // The word after the script becomes $0; "$@" therefore starts with the program's path.
      std::vector<std::string> argv = {"/bin/sh", "-c", redirect, "sh", kProgram};
      argv.insert(argv.end(), args.begin(), args.end());
      const Finished f = runToEnd(argv, env, 60s, dir);
      // Shows that SIGPIPE did not end it; the exit status alone is checked next.
      EXPECT_EQ(f.signal, 0);
      EXPECT_EQ(f.exitCode, 0) << f.err;
    }
  }
  // Kept open until now because the runs above redirect into it; closed earlier, the shell's
  // redirection itself would fail.
  close(brokenPipe[1]);
}

// Standard output that takes nothing (a full disk; /dev/full here), whatever the run prints
// there: the run failed, and says so once on standard error.
TEST_F(Program, StandardOutputThatCannotBeWrittenIsAFailure) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--list-devices"},
      {"--headless", "--frames", "2", "--size", "64x48"},
      {},  // without a display: the summary and where the picture went
  };
  // The tail is the system's text for ENOSPC, which depends on the language; LC_ALL=C below pins
  // it to English.
  const std::string line = "glyphfall: cannot write to standard output: No space left on device\n";
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(no mode)" : args.front());
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh", kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    auto variables = env;
    // Without a display the case with no arguments renders headless and has something to print,
    // instead of opening a window.
    variables["DISPLAY"] = "";
    variables["LC_ALL"] = "C";
    const Finished f = runToEnd(argv, variables, 120s, dir);
    EXPECT_EQ(f.exitCode, 1) << f.err;
    const std::size_t at = f.err.find(line);
    EXPECT_NE(at, std::string::npos) << f.err;
    // First and last occurrence at the same place means there is exactly one. Were the line
    // absent, both searches would give npos, which the expectation before this one catches.
    EXPECT_EQ(f.err.rfind(line), at) << "once: " << f.err;
  }
}

// Stopped while a large frame is being written: it still ends in time, and what it leaves is
// whole pictures only, no temporary file.
TEST_F(Program, AStopDuringAWriteLeavesWholePicturesOnly) {
  // One raw frame of this size is 3200 * 2000 * 4 = 25.6 million bytes, so writing it takes long
  // enough for the poll below to catch it, and fifty frames give it many chances.
  auto child =
      Child::start({kProgram, "--headless", "--frames", "50", "--size", "3200x2000", "--out", "frames"}, env, dir);
  ASSERT_TRUE(child);
  // Uses the error_code form because the folder may not exist at the first polls; the iterator is
  // then at its end at once and the count is 0.
  const auto temporaryFiles = [&] {
    long n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "frames", ec)) n += entry.path().extension() == ".tmp";
    return n;
  };
  // A temporary file in sight means a write is under way, which is the moment the signal has to
  // hit.
  ASSERT_TRUE(waitUntil([&] { return temporaryFiles() > 0; }, 60s)) << child->errSoFar();
  const auto sent = std::chrono::steady_clock::now();
  child->signal(SIGTERM);
  // Waits two seconds past the limit so that a late end is measured and reported by the next
  // check, not simply cut off.
  const Finished f = child->wait(kStopLimit + 2s);
  EXPECT_LE(std::chrono::steady_clock::now() - sent, kStopLimit);
  // Either it noticed the stop and returned 1 for an unfinished job, or the signal ended it; a 0
  // would claim that fifty frames were written.
  EXPECT_TRUE(f.exitCode == 1 || f.signal == SIGTERM) << f.exitCode << " " << f.signal << " " << f.err;
  EXPECT_EQ(temporaryFiles(), 0);
  // The stop may fall within the first frame, so an empty folder passes too; what is there must
  // decode at full width.
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    const auto png = readPng(entry.path().string());
    ASSERT_TRUE(png) << entry.path();
    EXPECT_EQ(png->width, 3200);
  }
}

TEST_F(Program, HeadlessOutputThatCannotBeWrittenFailsWithStatusOne) {
  // The path is relative to the test's folder, which has no `no` in it. Missing parents of a
  // picture are not created, and the message repeats the path as it was given.
  const Finished f = run({"--headless", "--frames", "3", "--size", "64x48", "--out", "no/such/folder/x.png"});
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_NE(f.err.find("cannot write no/such/folder/x.png"), std::string::npos) << f.err;
}

// 16384 is the longest side a texture may have, so the size passes that limit and fails on memory
// alone. 6144 MiB over 16384 * 16384 pixels comes to 24 bytes a pixel.
TEST_F(Program, AFrameLargerThanTheMemoryBudgetIsRefusedNotAllocated) {
  const auto started = std::chrono::steady_clock::now();
  const Finished f = run({"--headless", "--frames", "1", "--size", "16384x16384", "--out", "big.png"});
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_NE(f.err.find("a 16384x16384 frame would take 6144 MiB of frame memory, more than the"), std::string::npos)
      << f.err;
  // Refusing needs no rendering, so the run must end quickly; the time limit would expose a
  // program that tried first.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(fs::exists(dir / "big.png"));
}

// A private fontconfig configuration that knows only the fonts in `fonts` (maybe none).
std::string privateFontConfig(const fs::path& where, const std::vector<fs::path>& fonts) {
  // Also creates `where` itself, which the headless font test relies on for its picture. Each call
  // needs a folder of its own, since copy_file throws when the target already exists.
  fs::create_directories(where / "fonts");
  for (const fs::path& font : fonts) fs::copy_file(font, where / "fonts" / font.filename());
  const fs::path file = where / "fonts.conf";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before its path is handed out. The cache folder is private too, which keeps the
  // system's font cache out of it.
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      << "<fontconfig><dir>" << (where / "fonts").string() << "</dir><cachedir>"
                      << (where / "cache").string() << "</cachedir></fontconfig>\n";
  return file.string();
}

// Covers Latin but not halfwidth katakana, which is what the second font case needs. The tests
// that use it are skipped where it is not installed.
const fs::path kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// One set of fonts and what the program must make of it, shared by the headless test and the one
// on X.
struct FontCase {
  const char* name;
  std::vector<fs::path> fonts;
  // Compared with whole lines of standard error, and expected there exactly once.
  const char* logLine;
  // False means that frames still arrive but stay entirely black.
  bool glyphsDrawn;
};
// Has to stay below kLatinFont: both are built at start-up in the order of their definition, and
// this one copies the path.
const std::vector<FontCase> kFontCases = {
    {"no font at all", {}, "Glyphfall: no font found (fontconfig lists none) - the glyphs cannot be drawn", false},
    {"a Latin font only",
     {kLatinFont},
     "Glyphfall: the font DejaVu Sans Mono has no halfwidth katakana - 57 glyphs stay empty",
     true},
};

// Lines of `text` that are `line`.
long countLines(const std::string& text, const std::string& line) {
  // Compares whole lines, so the text inside a longer line does not count. getline strips the
  // newline, hence `line` is passed without one.
  std::istringstream lines(text);
  long n = 0;
  for (std::string l; std::getline(lines, l);) n += l == line ? 1 : 0;
  return n;
}

TEST_F(Program, WithoutUsableFontsHeadlessSaysWhatIsMissingAndDrawsWhatItCan) {
  if (!fs::exists(kLatinFont)) GTEST_SKIP() << kLatinFont << " is not installed (fonts-dejavu-core)";
  for (const FontCase& c : kFontCases) {
    SCOPED_TRACE(c.name);
    // The distance from the first element is the case's index, giving fc-0 and fc-1, so the two
    // cases do not share fonts or cache.
    const fs::path where = dir / ("fc-" + std::to_string(&c - kFontCases.data()));
    // The font configuration is written while the arguments are evaluated, before the program
    // starts, so the folder for last.png exists by then.
    const Finished f =
        run({"--headless", "--frames", "120", "--size", "480x270", "--out", (where / "last.png").string()},
            {{"FONTCONFIG_FILE", privateFontConfig(where, c.fonts)}});
    // Missing fonts are reported but are no failure: the run still ends with 0 and leaves a
    // picture.
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(countLines(f.err, c.logLine), 1) << f.err;
    const auto png = readPng((where / "last.png").string());
    ASSERT_TRUE(png);
    // Pixels with more than 8 in green, a much lower bar than expectRain's, so that even a faint
    // glyph would be noticed in the case without fonts.
    long lit = 0;
    for (int y = 0; y < png->height; ++y)
      for (int x = 0; x < png->width; ++x) lit += png->at(x, y)[1] > 8 ? 1 : 0;
    if (c.glyphsDrawn) {
      expectRain(*png);
    } else {
      EXPECT_EQ(lit, 0) << "a black frame";
    }
  }
}

// The size is given in pixels and does not divide evenly: 451 / 1.5 is 300.67. Rounded to whole
// points and scaled back it would be 450 or 451.5, so the exact height shows that the pixels are
// kept.
TEST_F(Program, HeadlessAtAScaleStillGivesTheRequestedPixels) {
  const Finished f = run({"--headless", "--frames", "180", "--size", "801x451", "--scale", "1.5", "--out", "last.png"});
  ASSERT_EQ(f.exitCode, 0) << f.err;
  EXPECT_NE(f.out.find("frames=180 size=801x451 "), std::string::npos) << f.out;
  const auto png = readPng((dir / "last.png").string());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 801);
  EXPECT_EQ(png->height, 451);
  expectRain(*png);
}

TEST_F(Program, WithoutADisplayPlainRunRendersThreeSecondsToAPicture) {
  // No DISPLAY at all, and one that names no server.
  for (const char* display : {"", ":4093"}) {
    SCOPED_TRACE(display);
    // Otherwise the second pass could succeed with the picture left by the first.
    fs::remove(dir / "glyphfall-frame.png");
    const Finished f = run({}, {{"DISPLAY", display}}, 120s);
    ASSERT_EQ(f.exitCode, 0) << f.err;
    // Three seconds at 60 frames a second are the 180 frames.
    EXPECT_NE(f.out.find("frames=180 size=1920x1080 "), std::string::npos) << f.out;
    // The full path must be printed, not just the file's name, although the program was started in
    // that folder.
    EXPECT_NE(f.out.find((dir / "glyphfall-frame.png").string()), std::string::npos) << "says where: " << f.out;
    const auto png = readPng((dir / "glyphfall-frame.png").string());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1920);
    EXPECT_EQ(png->height, 1080);
    expectRain(*png);
  }
}

// Adds a private X server to each test, plus a connection of the test's own for looking at windows
// and sending events independently of the program.
class ProgramOnX : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    server = XvfbServer::start();
    ASSERT_TRUE(server);
    // Set in the shared environment, so children started without an override connect to this
    // server and not to the desktop's.
    env["DISPLAY"] = server->display();
    display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    // Closed while the server still runs: `server` is a member and goes with the fixture, after
    // TearDown. Xlib treats a lost connection as fatal on its next use.
    if (display != nullptr) XCloseDisplay(display);
    Program::TearDown();
  }

  // Like run, but returns while the program is still going, so the test can watch it, signal it
  // and wait for it.
  std::optional<Child> start(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), kProgram);
    auto variables = env;
    for (auto& [k, v] : extra) variables[k] = v;
    return Child::start(args, variables, dir);
  }

  // The window's pixels once rain shows in it: green glyphs on black.
  bool showsRain(::Window window, std::chrono::milliseconds patience = 20s) {
    // Any green at all, with more than half of the counted pixels black. A 300x200 window has
    // 60000 pixels and so needs over 30000 black ones. Polled, since the first frames come some
    // time after the window.
    return waitUntil(
        [&] {
          const PixelCensus c = census(display, window);
          return c.green > 0 && c.black > (c.green + c.black + c.other) / 2;
        },
        patience);
  }

  std::unique_ptr<XvfbServer> server;
  Display* display = nullptr;
};

TEST_F(ProgramOnX, AWindowShowsTheRainAndTheOptionsOpenOverIt) {
  auto child = start({});
  ASSERT_TRUE(child);
  std::vector<WindowInfo> windows;
  // The lambda stores the list it tests, so after success `windows` holds the result of the last
  // poll. The same form recurs in the tests below.
  ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall")).empty(); })) << child->errSoFar();
  const ::Window window = windows.front().id;
  EXPECT_TRUE(showsRain(window));

  sendKey(display, window, XK_o);
  std::vector<WindowInfo> options;
  // The options window has a title of its own, which is how the tests tell it from the rain
  // window.
  ASSERT_TRUE(waitUntil([&] { return !(options = windowsNamed(display, "Glyphfall \u2013 Optionen")).empty(); }, 20s))
      << child->errSoFar();
  // A window manager keeps it over the rain.
  ::Window parent = 0;
  // Polled because the title may be visible before the hint is set; the hint must name this very
  // rain window.
  EXPECT_TRUE(
      waitUntil([&] { return XGetTransientForHint(display, options.front().id, &parent) && parent == window; }));
  // The rain keeps running under the options window (GTK's first drawing may hold it briefly).
  const PixelCensus before = census(display, window);
  ASSERT_TRUE(before.image);
  // bytes_per_line includes any padding at the end of a row, so this is the size of the whole
  // image buffer.
  const std::size_t bytes = static_cast<std::size_t>(before.image->bytes_per_line) * before.image->height;
  // One differing byte is enough: a picture that stands still would compare equal until the time
  // runs out.
  EXPECT_TRUE(waitUntil([&] {
    const PixelCensus now = census(display, window);
    return now.image && std::memcmp(before.image->data, now.image->data, bytes) != 0;
  }));

  // The key goes to the rain window while the options are still open; the program must end with
  // both.
  sendKey(display, window, XK_q);
  const Finished f = child->wait(10s);
  EXPECT_EQ(f.exitCode, 0) << f.err;
  EXPECT_TRUE(windowsNamed(display, "Glyphfall").empty());
}

TEST_F(ProgramOnX, AnUnmappedWindowCostsNoProcessorTime) {
  auto child = start({});
  ASSERT_TRUE(child);
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall")).empty(); })) << child->errSoFar();
  const ::Window window = windows.front().id;
  ASSERT_TRUE(showsRain(window));
  // The test takes the window away from outside, so the program learns of it only through the
  // server.
  XUnmapWindow(display, window);
  XSync(display, False);
  // Frames already on the GPU finish first.
  std::this_thread::sleep_for(1s);
  // Processor time is a running total, so the difference of two readings is what the ten seconds
  // cost.
  const double before = cpuSeconds(child->pid());
  std::this_thread::sleep_for(10s);
  const double used = cpuSeconds(child->pid()) - before;
  // As a share of one core this is used / 10 * 100, hence the factor 10: 0.05 s makes 0.5 %.
  std::printf("CPU with the window unmapped: %.3f s in 10 s (%.2f %% of one core)\n", used, used * 10.0);
  EXPECT_LE(used, 0.05) << "at most 0.5 % of one core";

  // Seen again, it draws again.
  XMapWindow(display, window);
  XSync(display, False);
  // Taken after mapping, so what follows is compared with the window as it reappeared. A later
  // difference can then come only from new drawing.
  const PixelCensus hidden = census(display, window);
  EXPECT_TRUE(waitUntil([&] {
    const PixelCensus now = census(display, window);
    return hidden.image && now.image &&
           std::memcmp(hidden.image->data, now.image->data,
                       static_cast<std::size_t>(now.image->bytes_per_line) * now.image->height) != 0;
  }));
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(10s).exitCode, 0);
}

// Stricter than the test after it: in preview mode both signals must be handled, with exit status
// 0 and no death by signal, though with ten seconds to do it.
TEST_F(ProgramOnX, TermAndIntStopItCleanly) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    auto child = start({"--preview"});
    ASSERT_TRUE(child);
    std::vector<WindowInfo> windows;
    ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall")).empty(); }));
    // The preview's fixed size when no geometry is given.
    EXPECT_EQ(windows.front().width, 320);
    EXPECT_EQ(windows.front().height, 200);
    EXPECT_TRUE(showsRain(windows.front().id));
    child->signal(signo);
    const Finished f = child->wait(10s);
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(f.signal, 0);
  }
}

// A screen-saver daemon stops its program with a signal and expects it gone at once: within half
// a second of SIGTERM, SIGINT or SIGHUP, whatever the program is busy with. It either ends on
// its own (the mode's exit status) or is ended by that signal; never later, never by another.
TEST_F(ProgramOnX, EveryStopSignalEndsEveryModeWithinHalfASecond) {
  // Belongs to the test, not to the program, and serves the mode that draws into a given window.
  // It outlives the runs, so it is reused for each signal.
  const ::Window target = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
  XMapWindow(display, target);
  XSync(display, False);
  const std::string targetId = std::to_string(target);
  // Where the program looks for its settings under XDG_CONFIG_HOME. The FIFO case puts a named
  // pipe in this place.
  const fs::path settingsFile = dir / "config" / "glyphfall" / "org.glyphfall.Glyphfall.conf";

  // Showing rain or rendering headless it is between frames and must end on its own; GTK's
  // teardown of the options window may outlast the grace; in the others it may be stuck in a
  // call that does not return in time.
  enum class Busy { Rain, OptionsShown, Rendering, JustStarted, SettingsFifo, FrozenServer };
  // `busy` decides what the test waits for before the signal and whether being ended by the signal
  // is accepted.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Busy busy;
    int exitStatus;  // when it ends on its own
  };
  // Eleven modes with three signals each make 33 runs. The headless one asks for far more frames
  // than it can finish, so its own exit status is 1 for a job cut short.
  const std::vector<Case> modes = {
      {"window", {}, Busy::Rain, 0},
      {"preview", {"--preview"}, Busy::Rain, 0},
      {"full screen", {"--fullscreen"}, Busy::Rain, 0},
      {"given window", {"--window-id", targetId}, Busy::Rain, 0},
      {"root", {"--root"}, Busy::Rain, 0},
      {"live background (the root on X11)", {"--background"}, Busy::Rain, 0},
      {"options alone", {"--configure"}, Busy::OptionsShown, 0},
      {"headless, rendering", {"--headless", "--frames", "100000", "--size", "640x360"}, Busy::Rendering, 1},
      {"window, starting up (settings, fonts, atlas)", {}, Busy::JustStarted, 0},
      {"window, the settings path is a FIFO", {}, Busy::SettingsFifo, 0},
      {"window, the X server is frozen", {}, Busy::FrozenServer, 0},
  };
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

  for (const Case& mode : modes) {
    for (const auto& [signo, signalName] : signals) {
      SCOPED_TRACE(std::string(mode.name) + " / " + signalName);
      // Clears what an earlier run left, whether settings or the FIFO, so that the next mode does
      // not hang on it and mkfifo does not fail.
      fs::remove(settingsFile);
      if (mode.busy == Busy::SettingsFifo) {
        // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does
        // here: the program gets stuck while loading its settings.
        fs::create_directories(settingsFile.parent_path());
        ASSERT_EQ(mkfifo(settingsFile.c_str(), 0600), 0);
      }
      // Pixels of the run before must not pass for this run's rain.
      for (::Window w : {target, DefaultRootWindow(display)}) {
        // The new background takes effect with the clear, which paints the window white. White
        // counts as neither green nor black, so showsRain stays false until this run has drawn.
        XSetWindowBackground(display, w, 0xffffff);
        XClearWindow(display, w);
      }
      XSync(display, False);
      auto child = start(mode.args);
      ASSERT_TRUE(child);
      switch (mode.busy) {
        case Busy::Rain:
        case Busy::FrozenServer:
          ASSERT_TRUE(waitUntil(
              [&] {
                // Modes with a window of their own are found by title, the others by the window
                // they were told to use. args.empty() has to be tested first, as front() on an
                // empty vector is undefined. The short 100 ms patience lets the outer poll look
                // the window up again.
                auto shown = windowsNamed(display, "Glyphfall");
                return mode.args.empty() || mode.args.front() == "--preview" || mode.args.front() == "--fullscreen"
                           ? !shown.empty() && showsRain(shown.front().id, 100ms)
                           : showsRain(mode.args.front() == "--root" || mode.args.front() == "--background"
                                           ? DefaultRootWindow(display)
                                           : target,
                                       100ms);
              },
              20s))
              << child->errSoFar();
          break;
        case Busy::OptionsShown:
          ASSERT_TRUE(waitUntil([&] { return !windowsNamed(display, "Glyphfall \u2013 Optionen").empty(); }, 20s))
              << child->errSoFar();
          break;
        // Nothing on the server tells how far these last three have come, so fixed pauses stand in
        // for a condition.
        case Busy::Rendering: std::this_thread::sleep_for(700ms); break;
        case Busy::JustStarted: std::this_thread::sleep_for(100ms); break;
        case Busy::SettingsFifo: std::this_thread::sleep_for(300ms); break;
      }
      if (mode.busy == Busy::FrozenServer) {
        // Stopped, the server answers nobody: the program's next request that needs a reply
        // blocks. The test must make no X calls of its own until SIGCONT, or it would hang as
        // well.
        kill(server->pid(), SIGSTOP);
        std::this_thread::sleep_for(200ms);
      }
      // Had the program already ended, its quick exit would say nothing about the signal.
      ASSERT_TRUE(child->running()) << child->wait(1s).err;
      const auto sent = std::chrono::steady_clock::now();
      child->signal(signo);
      const Finished f = child->wait(kStopLimit + 2s);
      const auto took = std::chrono::steady_clock::now() - sent;
      // Comes before the checks and the next round, which need a server that answers.
      if (mode.busy == Busy::FrozenServer) kill(server->pid(), SIGCONT);
      EXPECT_FALSE(f.timedOut);
      EXPECT_LE(took, kStopLimit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      // A sanitizer build may also take longer than the grace to end its loops.
      const bool mayBeStuck = kSanitized || (mode.busy != Busy::Rain && mode.busy != Busy::Rendering);
      // Death by signal passes only where the program may be stuck, and then it must be the signal
      // that was sent. Otherwise the mode's own exit status is required.
      if (f.signal != 0 && mayBeStuck)
        EXPECT_EQ(f.signal, signo) << f.err;
      else
        EXPECT_EQ(f.exitCode, mode.exitStatus) << f.err;
    }
  }
  // Removes the FIFO or file that the last round may have left.
  fs::remove(settingsFile);
}

// A parent may start the program with the stop signals blocked or ignored (nohup ignores
// SIGHUP), and one may already be pending when it starts: it must still stop, at once.
TEST_F(ProgramOnX, StopSignalsBlockedOrIgnoredByTheParentStillStopIt) {
  // Blocked in the child before the shell starts. A signal mask is kept across exec, so the
  // program begins with these three still blocked.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  struct Case {
    const char* name;
    std::string shell;  // run by /bin/sh before it execs the program ("$@")
    bool pendingAtStart;
    int signo;
  };
  // Ignored signals stay ignored across exec, and a blocked signal that is pending stays pending.
  // In the third case the shell sends SIGTERM to itself ($$), and the program takes over that
  // process with the signal waiting. The mask applies to all three, so the second is blocked and
  // ignored at once.
  const std::vector<Case> cases = {
      {"blocked, sent while running", "exec \"$@\"", false, SIGTERM},
      {"ignored, sent while running", "trap '' HUP INT TERM; exec \"$@\"", false, SIGHUP},
      {"blocked and already pending at start", "kill -TERM $$; exec \"$@\"", true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto variables = env;
    auto child = Child::startBlocking({"/bin/sh", "-c", c.shell, "sh", kProgram, "--preview"}, variables, dir, stops);
    ASSERT_TRUE(child);
    // No window is awaited here, because the program may rightly stop before it shows one. The
    // longer wait leaves room for its start-up.
    if (c.pendingAtStart) {
      const Finished f = child->wait(kStopLimit + 5s);
      EXPECT_FALSE(f.timedOut) << "the pending signal was never seen";
      EXPECT_TRUE(f.exitCode == 0 || f.signal == c.signo) << f.exitCode << " " << f.signal << " " << f.err;
      continue;
    }
    ASSERT_TRUE(waitUntil(
        [&] {
          auto shown = windowsNamed(display, "Glyphfall");
          return !shown.empty() && showsRain(shown.front().id, 100ms);
        },
        20s))
        << child->errSoFar();
    const auto sent = std::chrono::steady_clock::now();
    child->signal(c.signo);
    const Finished f = child->wait(kStopLimit + 2s);
    EXPECT_LE(std::chrono::steady_clock::now() - sent, kStopLimit);
    // Both ends are fine, a clean exit or death by the signal sent; what must not happen is that
    // it goes on running.
    EXPECT_TRUE(f.exitCode == 0 || f.signal == c.signo) << f.exitCode << " " << f.signal << " " << f.err;
  }
}

// The resident peak of a running process, in bytes (VmHWM).
long peakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The value follows the six characters of "VmHWM:"; stol skips the blanks before the number and
  // stops at the unit. The kernel counts in units of 1024 bytes, hence the factor.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  // No such line, for instance because the process is gone.
  return -1;
}

TEST_F(ProgramOnX, AWindowLargerThanAFrameMayBeIsNotDrawnInto) {
  struct Case {
    unsigned width, height;
    const char* says;
  };
  // One case for each limit. 12000x12000 is within 16384 a side but has 144 million pixels, over 3
  // GiB at 24 bytes each. 20000x100 has just 2 million pixels but is too wide.
  const Case cases[] = {{12000, 12000, "a 12000x12000 frame would take"},
                        {20000, 100, "a 20000x100 frame is larger than textures may be (16384 a side)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const ::Window huge = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, c.width, c.height, 0, 0, 0);
    XMapWindow(display, huge);
    XSync(display, False);
    auto child = start({"--window-id", std::to_string(huge)});
    ASSERT_TRUE(child);
    EXPECT_TRUE(waitUntil([&] { return child->errSoFar().find(c.says) != std::string::npos; })) << child->errSoFar();
    // Time for a wrong allocation or a crash to happen after the message, before the next checks
    // look.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(child->running());
    // 1 GiB, well below what the first window's frame would take. The peak is read, not the
    // current size, so memory taken briefly and given back would show too.
    EXPECT_LT(peakResidentBytes(child->pid()), 1L << 30);
    child->signal(SIGTERM);
    // Unlike the headless run, which exits with 1, a window that cannot be drawn into leaves the
    // program waiting, and a stop then ends it normally.
    EXPECT_EQ(child->wait(5s).exitCode, 0);
    XDestroyWindow(display, huge);
  }
}

TEST_F(ProgramOnX, WithoutUsableFontsTheWindowShowsWhatItCanAndSaysWhatIsMissing) {
  if (!fs::exists(kLatinFont)) GTEST_SKIP() << kLatinFont << " is not installed (fonts-dejavu-core)";
  for (const FontCase& c : kFontCases) {
    SCOPED_TRACE(c.name);
    // A white window: frames that arrive, black ones included, replace the white.
    const ::Window target = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0xffffff);
    XMapWindow(display, target);
    XSync(display, False);
    const fs::path where = dir / ("fc-" + std::to_string(&c - kFontCases.data()));
    auto child =
        start({"--window-id", std::to_string(target)}, {{"FONTCONFIG_FILE", privateFontConfig(where, c.fonts)}});
    ASSERT_TRUE(child);
    if (c.glyphsDrawn) {
      // The Latin glyphs alone must be enough for recognisable rain.
      EXPECT_TRUE(showsRain(target)) << child->errSoFar();
    } else {
      EXPECT_TRUE(waitUntil([&] {
        const PixelCensus now = census(display, target);
        // All 64000 pixels must have turned black. With the window white at first, that proves a
        // frame arrived, and no green or other colour means no glyph was drawn.
        return now.image && now.green == 0 && now.other == 0 && now.black == 320 * 200;
      })) << child->errSoFar();
    }
    child->signal(SIGTERM);
    const Finished f = child->wait(5s);
    EXPECT_EQ(f.exitCode, 0);
    // Counted after the program has ended, so a message repeated for later frames would be caught.
    EXPECT_EQ(countLines(f.err, c.logLine), 1) << f.err;
    XDestroyWindow(display, target);
  }
}

// The memory resident right now, in KiB as the kernel reports it, whereas peakResidentBytes gives
// the highest value so far in bytes. -1 when there is no such line.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The window manager's close button.
void askToClose(Display* display, ::Window window) {
  // A window is closed by request: the manager sends WM_PROTOCOLS with WM_DELETE_WINDOW, and the
  // program decides what to do. Destroying the window from here would test something else.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Says that the data are 32-bit items, which Xlib passes in the longs of data.l.
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &close);
  // Nothing here waits for a reply, so the request could otherwise stay in Xlib's buffer.
  XFlush(display);
}

TEST_F(ProgramOnX, OpeningAndClosingTheOptionsTenTimesKeepsTheResidentSizeFlat) {
  // AddressSanitizer holds freed memory back in its quarantine before reusing it, which alone
  // would grow the program by each window's worth; without one, what stays is what the program
  // keeps.
  std::map<std::string, std::string> noQuarantine;
  if (kSanitized) {
    const char* options = std::getenv("ASAN_OPTIONS");
    // Appended after the caller's options, separated by a colon, so that this value wins over an
    // earlier one for the same setting.
    noQuarantine["ASAN_OPTIONS"] = std::string(options ? options : "") + ":quarantine_size_mb=0";
  }
  auto child = start({}, noQuarantine);
  ASSERT_TRUE(child);
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall")).empty(); })) << child->errSoFar();
  const ::Window rain = windows.front().id;
  ASSERT_TRUE(showsRain(rain));
  long afterFirst = 0, afterLast = 0;
  // The first round is the baseline, because opening the window once loads parts of the toolkit
  // that stay in memory. Rounds 2 to 10 overwrite the same variable, so the tenth is what gets
  // compared.
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    sendKey(display, rain, XK_o);
    std::vector<WindowInfo> options;
    ASSERT_TRUE(waitUntil([&] { return !(options = windowsNamed(display, "Glyphfall \u2013 Optionen")).empty(); }, 20s))
        << child->errSoFar();
    // Drawn before it goes: what a user sees each time.
    std::this_thread::sleep_for(300ms);
    askToClose(display, options.front().id);
    // The window must be gone before the next key is sent, or the next round would find the old
    // one and not a new one.
    ASSERT_TRUE(waitUntil([&] { return windowsNamed(display, "Glyphfall \u2013 Optionen").empty(); }));
    std::this_thread::sleep_for(300ms);
    (round == 1 ? afterFirst : afterLast) = residentKiB(child->pid());
  }
  std::printf("resident size after the first options window: %ld KiB, after the tenth: %ld KiB\n", afterFirst,
              afterLast);
  // Allows ten percent of growth, in whole numbers: 100000 KiB after the first round permits
  // 110000 after the tenth.
  EXPECT_LE(afterLast, afterFirst * 11 / 10);
  sendKey(display, rain, XK_q);
  EXPECT_EQ(child->wait(10s).exitCode, 0);
}

TEST_F(ProgramOnX, DrawsIntoAGivenWindowAndEndsWhenItIsDestroyed) {
  // By option and by xscreensaver's variable, which also stands in for the root window.
  const std::vector<std::pair<std::vector<std::string>, bool>> ways = {{{"--window-id", "ID"}, false},
                                                                       {{"--root"}, true}};
  for (const auto& [args, byEnvironment] : ways) {
    SCOPED_TRACE(args.front());
    const ::Window target = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0xffffff);
    XMapWindow(display, target);
    XSync(display, False);
    // Hexadecimal with 0x here, while other tests pass the decimal number, so both notations are
    // covered.
    const std::string id = "0x" + [&] {
      char text[16];
      std::snprintf(text, sizeof text, "%lx", target);
      return std::string(text);
    }();
    std::vector<std::string> argv = args;
    for (auto& a : argv)
      if (a == "ID") a = id;
    auto child = start(argv, byEnvironment ? std::map<std::string, std::string>{{"XSCREENSAVER_WINDOW", id}}
                                           : std::map<std::string, std::string>{});
    ASSERT_TRUE(child);
    // The window starts white, so the black that showsRain asks for must have been drawn by the
    // program.
    EXPECT_TRUE(showsRain(target)) << child->errSoFar();

    XResizeWindow(display, target, 420, 260);
    XSync(display, False);
    EXPECT_TRUE(waitUntil([&] {
      const PixelCensus c = census(display, target);
      // Looks only at columns 300 to 419, which the window did not have before. Green there, the
      // middle byte of the pixel, can come only from frames drawn at the new width.
      long greenRight = 0;
      for (int y = 0; c.image && y < 260; ++y)
        for (int x = 300; x < 420; ++x) greenRight += ((c.at(x, y) >> 8) & 0xff) > 60 ? 1 : 0;
      return greenRight > 0;
    })) << "the rain follows the window to its new size";

    // Takes the window away in the middle of drawing, as happens when a daemon ends its saver; the
    // program must see this as its end and not as an error.
    XDestroyWindow(display, target);
    XSync(display, False);
    const Finished f = child->wait(10s);
    EXPECT_EQ(f.exitCode, 0) << f.err;
    // Xlib's default handler prints this text and exits when a request names a window that no
    // longer exists.
    EXPECT_EQ(f.err.find("X Error"), std::string::npos) << f.err;
  }
}

// What a daemon may write on the line in --root mode: every standard flag in both forms, the
// settings, and what it gets wrong. The rain draws in the given colour, and each wrong thing is
// one line.
TEST_F(ProgramOnX, RootModeTakesTheDaemonsFlagsAndLogsWhatItCannotUse) {
  auto child =
      start({"-root",      "-fps",    "--no-fps", "-visual", "default",   "--visual",    "0x21",     "-install",
             "-noinstall", "-mono",   "-pair",    "--pair",  "-geometry", "640x480+0+0", "-display", server->display(),
             "-color",     "#ff3000", "--crt",    "--speed", "junk",      "--what"});
  ASSERT_TRUE(child);
  const ::Window root = DefaultRootWindow(display);
  // Declared outside the lambda so that the failure message can show the last count.
  long red = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        const PixelCensus c = census(display, root);
        XWindowAttributes a{};
        XGetWindowAttributes(display, root, &a);
        // Starts again at each poll, so the count belongs to one picture.
        red = 0;
        // Every second row and column, a quarter of the pixels, is enough to find the colour and
        // keeps a poll on the whole screen short.
        for (int y = 0; c.image && y < a.height; y += 2)
          for (int x = 0; x < a.width; x += 2) {
            const unsigned long p = c.at(x, y);
            // Red above 60 with green below half of it. The colour asked for, #ff3000, has 255 red
            // and 48 green, and 48 is less than 127; the default green rain fails this.
            red += ((p >> 16) & 0xff) > 60 && ((p >> 8) & 0xff) < ((p >> 16) & 0xff) / 2 ? 1 : 0;
          }
        // No green at all may be left, otherwise the colour on the line has not replaced the usual
        // one.
        return red > 0 && c.green == 0;
      },
      20s))
      << "red rain and no green: " << red << " " << child->errSoFar();
  // Wrong arguments are no reason to stop here: a daemon would be left with an empty screen.
  EXPECT_TRUE(child->running());
  child->signal(SIGTERM);
  const Finished f = child->wait(10s);
  EXPECT_EQ(f.exitCode, 0) << f.err;
  // A bad value and an unknown name each get their own line, and "ignored" says that the program
  // went on without them.
  EXPECT_NE(f.err.find("glyphfall: --speed: not a number: 'junk'; ignored\n"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find("glyphfall: unknown argument '--what' (see --help); ignored\n"), std::string::npos) << f.err;
}

TEST_F(ProgramOnX, GeometryPlacesAndSizesTheWindow) {
  auto child = start({"-geometry", "400x300-10+20"});
  ASSERT_TRUE(child);
  std::vector<WindowInfo> found;
  ASSERT_TRUE(waitUntil([&] { return !(found = windowsNamed(display, "Glyphfall")).empty(); })) << child->errSoFar();
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  EXPECT_EQ(found.front().width, 400);
  EXPECT_EQ(found.front().height, 300);
  // A negative offset counts from the right edge to the window's right side. On a root 1280 wide,
  // x would be 1280 - 10 - 400 = 870.
  EXPECT_EQ(found.front().x, root.width - 10 - 400);
  // A positive offset counts from the top.
  EXPECT_EQ(found.front().y, 20);
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait(10s).exitCode, 0);
}

TEST_F(ProgramOnX, ConfigureShowsTheOptionsAloneUntilTheyAreClosed) {
  auto child = start({"--configure"});
  ASSERT_TRUE(child);
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall \u2013 Optionen")).empty(); }, 20s))
      << child->errSoFar();
  // The title is matched whole, so the options window, whose title begins with the same word, is
  // not in this list.
  EXPECT_TRUE(windowsNamed(display, "Glyphfall").empty()) << "no rain window";
  // Docks tie it to the desktop entry org.glyphfall.Glyphfall (StartupWMClass) by its class.
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display, windows.front().id, &hint));
  // Copied first, because XGetClassHint allocates both strings and they are freed on the next
  // lines.
  const std::string instance = hint.res_name ? hint.res_name : "", type = hint.res_class ? hint.res_class : "";
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(instance, "org.glyphfall.Glyphfall");
  EXPECT_EQ(type, "org.glyphfall.Glyphfall");
  // The window manager's close button.
  XEvent close{};
  // The same message that askToClose builds.
  close.xclient.type = ClientMessage;
  close.xclient.window = windows.front().id;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, windows.front().id, False, NoEventMask, &close);
  XFlush(display);
  const Finished f = child->wait(10s);
  // Closing without pressing "OK" is a normal end, not a failure.
  EXPECT_EQ(f.exitCode, 0) << f.err;
}

// The exit status tells a caller whether the settings were stored: 0 when "OK" saved them, 1 when
// it could not.
TEST_F(ProgramOnX, ConfigureExitsWithOneWhenOkCannotSave) {
  const fs::path xdotool = "/usr/bin/xdotool";
  if (!fs::exists(xdotool)) GTEST_SKIP() << "xdotool is not installed";
  const fs::path file = dir / "config" / "glyphfall" / "org.glyphfall.Glyphfall.conf";
  struct Case {
    const char* what;
    bool folderInPlace;
    int exitCode;
  };
  for (const Case& c : {Case{"writable", false, 0}, Case{"folder in place of the file", true, 1}}) {
    SCOPED_TRACE(c.what);
    // remove_all copes with either kind of leftover, a file or a folder, so each case starts from
    // a clean place.
    fs::remove_all(file);
    // A folder where the file belongs makes the save fail whoever runs the test; withdrawn write
    // permission would not stop root.
    if (c.folderInPlace) fs::create_directories(file);
    auto child = start({"--configure"});
    ASSERT_TRUE(child);
    std::vector<WindowInfo> windows;
    ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display, "Glyphfall \u2013 Optionen")).empty(); }, 20s))
        << child->errSoFar();
    // Return presses "OK"; the window takes the keyboard once it has the focus.
    const std::string id = std::to_string(windows.front().id);
    // --sync holds xdotool until the window has the focus. The key names no window, so it goes to
    // the focused one and would be lost if sent too early.
    const Finished press = runToEnd({xdotool.string(), "windowfocus", "--sync", id, "key", "Return"}, env, 10s, dir);
    ASSERT_EQ(press.exitCode, 0) << press.err;
    // Pressing "OK" must end the program in both cases, even when the save failed.
    const Finished f = child->wait(10s);
    EXPECT_EQ(f.exitCode, c.exitCode) << f.err;
    if (c.folderInPlace) {
      // The message names the full path; the system's reason after the colon is left open.
      const std::string line = "Glyphfall: Einstellungen nicht gespeichert in " + file.string() + ": ";
      EXPECT_NE(f.err.find(line), std::string::npos) << f.err;
      EXPECT_EQ(f.err.find(line), f.err.rfind(line)) << "one line: " << f.err;
      // The failed save must not have removed or replaced what stood in its way.
      EXPECT_TRUE(fs::is_directory(file));
    } else {
      std::ifstream in(file);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Nothing was changed in the window, so this is the default value, written out by "OK"
      // although it is the default.
      EXPECT_NE(text.find("speed=1\n"), std::string::npos) << text;
    }
  }
}

}  // namespace
