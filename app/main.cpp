// glyphfall: the Linux host of the Glyphfall screen saver. It plays the platform's screen-saver
// engine: makes the views, drives them, shows their frames and their options window.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Arguments.h"
#include "app/DisplayChoice.h"
#include "app/DisplayModes.h"
#include "app/HeadlessRunner.h"
#include "app/Usage.h"
#include "app/WaylandModes.h"
#include "app/events/StopSignals.h"
#include "app/wayland/WaylandConnection.h"
#include "app/x11/OptionsSheet.h"
#include "app/x11/XConnection.h"
#include "gpu/factory/DeviceChoice.h"
#include "host/GlyphfallView.h"
#include "render/image/PngWriter.h"
#include "settings/SystemLog.h"

namespace {

// What the command line asks of every view.
struct ViewRequest {
  std::optional<std::uint64_t> seed;
  SettingsOverride settings;
  bool showFrameRate = false;
};

ViewRequest viewRequest(const app::Arguments& arguments) {
  return {arguments.seed, arguments.settings, arguments.showFrameRate};
}

// The program's views. With a seed each view draws from a stream of its own, numbered in the
// order the views are made (the monitors' order under --fullscreen): the views of one run show
// different rain, and the same command shows the same rain again.
app::ViewFactory glyphfallViews(const ViewRequest& request, bool clockByHand) {
  return [request, clockByHand, made = std::uint64_t{0}](
             host::Rect frame, bool isPreview) mutable -> std::unique_ptr<host::ScreenSaverView> {
    GlyphfallViewOptions options{.seed = std::nullopt,
                                 .clockByHand = clockByHand,
                                 .settings = request.settings,
                                 .showFrameRate = request.showFrameRate};
    if (request.seed) options.seed = RandomSeed{.value = *request.seed, .stream = made};
    ++made;
    return GlyphfallView::create(frame, isPreview, options);
  };
}

// A standard descriptor the parent left closed gets /dev/null, so that the next descriptor the
// program opens (the stop signals', a picture's) is not the one standard output writes to.
void fillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // open() takes the lowest free number, which is this one: the lower ones are open by now.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

// Writes `text` to standard output now. A write that fails is a failed run, said in a line on
// standard error; except that output nobody reads any more (a pipe whose reader has gone) is no
// failure, since SIGPIPE is ignored for exactly that.
bool putOut(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
  const int error = errno;
  if (error == EPIPE) return true;
  std::fprintf(stderr, "glyphfall: cannot write to standard output: %s\n", std::strerror(error));
  return false;
}

// Offline frames: the runner steps the clock, from the same start on every run.
app::ViewFactory headlessViews(const ViewRequest& request) { return glyphfallViews(request, true); }

int reportHeadless(const app::HeadlessJob& job, const app::HeadlessResult& result) {
  const bool shown = putOut(app::summaryLine(job, result) + "\n");
  if (!result.error.empty()) {
    std::fprintf(stderr, "glyphfall: %s\n", result.error.c_str());
    return 1;
  }
  return shown ? 0 : 1;
}

int runHeadless(const app::HeadlessJob& job, const ViewRequest& request, int stopFd) {
  if (const std::string problem = app::outputPathProblem(job.out); !problem.empty()) {
    std::fprintf(stderr, "glyphfall: %s\n", problem.c_str());
    return 2;
  }
  return reportHeadless(job, app::renderHeadless(job, headlessViews(request), stopFd));
}

// Where plain `glyphfall` without a display puts its picture: the current directory, else the
// user's own runtime directory; never a folder shared with other users such as /tmp. Empty
// when neither is writable.
std::string fallbackPicturePath() {
  std::vector<std::string> places{"."};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    places.emplace_back(runtime);
  for (const std::string& place : places)
    if (access(place.c_str(), W_OK) == 0) return (std::filesystem::path(place) / "glyphfall-frame.png").string();
  return {};
}

int runWithoutDisplay(const ViewRequest& request, int stopFd) {
  app::HeadlessJob job{.frames = 180, .width = 1920, .height = 1080, .scale = 1.0, .out = fallbackPicturePath()};
  if (job.out.empty()) {
    std::fprintf(stderr, "glyphfall: no display, and neither the current directory nor $XDG_RUNTIME_DIR is writable\n");
    return 1;
  }
  // Whatever is at the name already stays: the picture takes the next free name.
  job.placement = PngPlacement::FreshName;
  std::fprintf(stderr, "glyphfall: no display; rendering %ld frames at %dx%d headless\n", job.frames, job.width,
               job.height);
  const app::HeadlessResult result = app::renderHeadless(job, headlessViews(request), stopFd);
  const int status = reportHeadless(job, result);
  if (status == 0) {
    std::error_code ec;
    const auto where = std::filesystem::absolute(result.written, ec).lexically_normal();
    if (!putOut("glyphfall: wrote the last frame to " + (ec ? result.written : where.string()) + "\n")) return 1;
  }
  return status;
}

int runConfigure(const ViewRequest& request, int stopFd) {
  // The window shows and saves the stored values; the overrides only reach a view that draws.
  auto view = GlyphfallView::create({0.0, 0.0, 0.0, 0.0}, false,
                                    GlyphfallViewOptions{.seed = std::nullopt,
                                                         .clockByHand = false,
                                                         .settings = request.settings,
                                                         .showFrameRate = request.showFrameRate});
  if (!view || !app::runOptionsModal(*view, stopFd)) {
    std::fprintf(stderr, "glyphfall: the options window cannot be shown (no display?)\n");
    return 1;
  }
  // "OK" that could not save has logged why; the run did not do what it was asked.
  return view->lastSaveFailed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  fillClosedStandardDescriptors();
  // First, before any thread exists, so every thread leaves the stop signals to the descriptor.
  app::StopSignals stopSignals;
  // A picture cut short by a forced stop leaves no temporary file behind.
  stopSignals.setBeforeForcedEnd(&discardUnfinishedPngs);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const app::ParseOutcome parsed = app::parseArguments(args, std::getenv("XSCREENSAVER_WINDOW"));
  if (!parsed.arguments) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  // A daemon's mode goes on without what it could not use: exiting would leave the screen black
  // and have the daemon start the program again at once.
  for (const std::string& line : parsed.ignored) systemLog(line);
  const app::Arguments& arguments = *parsed.arguments;
  const int stopFd = stopSignals.fd();
  const ViewRequest request = viewRequest(arguments);
  // The views take their device from the factory, which reads the choice here.
  if (!arguments.device.empty()) setenv("GLYPHFALL_DEVICE", arguments.device.c_str(), 1);
  // Xlib and GTK both open $DISPLAY.
  if (!arguments.display.empty()) setenv("DISPLAY", arguments.display.c_str(), 1);

  switch (arguments.mode) {
    case app::Mode::Help: return putOut(app::usageText()) ? 0 : 1;
    case app::Mode::Version: return putOut("glyphfall " GLYPHFALL_VERSION "\n") ? 0 : 1;
    case app::Mode::ListDevices: return putOut(gpu::describeDevices()) ? 0 : 1;
    case app::Mode::Headless: {
      const char* pace = std::getenv("GLYPHFALL_PACE");
      return runHeadless({.frames = arguments.frames,
                          .width = arguments.width,
                          .height = arguments.height,
                          .scale = arguments.scale,
                          .out = arguments.out,
                          .paced = pace != nullptr && *pace != '\0' && std::strcmp(pace, "0") != 0},
                         request, stopFd);
    }
    case app::Mode::Configure: return runConfigure(request, stopFd);
    default: break;
  }

  const app::DisplayServerChoice choice =
      app::chooseDisplayServer(arguments.displayServer, std::getenv("GLYPHFALL_DISPLAY_SERVER"));
  if (!choice.warning.empty()) std::fprintf(stderr, "%s\n", choice.warning.c_str());
  // A window id (--window-id, $XSCREENSAVER_WINDOW) names an X window, whatever else is there.
  const bool tryWayland = choice.server == app::DisplayServer::Wayland ||
                          (choice.server == app::DisplayServer::Automatic && arguments.mode != app::Mode::Embedded &&
                           app::waylandNamed(std::getenv("WAYLAND_DISPLAY")));
  if (tryWayland) {
    if (auto wayland = app::WaylandConnection::open()) {
      // GTK's options window (unless the user chose its backend) and the device factory follow.
      setenv("GLYPHFALL_DISPLAY_SERVER", "wayland", 1);
      setenv("GDK_BACKEND", "wayland", 0);
      return app::runWaylandMode(arguments, *wayland, glyphfallViews(request, false), stopFd);
    }
    if (choice.server == app::DisplayServer::Wayland) {
      const char* name = std::getenv("WAYLAND_DISPLAY");
      std::fprintf(stderr, "glyphfall: cannot connect to the Wayland compositor %s\n",
                   name != nullptr && *name != '\0' ? name : "wayland-0 (WAYLAND_DISPLAY is not set)");
      return 1;
    }
  }

  // Likewise here: an X display, also where a compositor is at $WAYLAND_DISPLAY.
  setenv("GLYPHFALL_DISPLAY_SERVER", "x11", 1);
  setenv("GDK_BACKEND", "x11", 0);
  auto connection = app::XConnection::open();
  if (!connection) {
    const char* display = std::getenv("DISPLAY");
    const char* name = display != nullptr ? display : "(DISPLAY is not set)";
    if (choice.server == app::DisplayServer::X11) {
      std::fprintf(stderr, "glyphfall: --display-server x11: cannot open the X display %s\n", name);
      return 1;
    }
    if (arguments.mode == app::Mode::Window) return runWithoutDisplay(request, stopFd);
    std::fprintf(stderr, "glyphfall: cannot open the display %s\n", name);
    return 1;
  }
  return app::runDisplayMode(arguments, *connection, glyphfallViews(request, false), stopFd);
}
