#include "app/HeadlessRunner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/events/StopSignals.h"
#include "app/present/FrameStats.h"
#include "app/present/ViewDriver.h"
#include "app/view/FrameBudget.h"
#include "app/view/PixelGeometry.h"
#include "render/image/PngWriter.h"

namespace app {

namespace {

constexpr double kFrameStep = 1.0 / 60.0;
// Frames in flight get this long to come back before the run gives up on them.
constexpr std::chrono::seconds kDrainTimeout{20};
// How often frames lost with a device are made up; more only if devices kept failing.
constexpr int kMostRetakes = 8;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool endsWithPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".png";
}

// Whether the layer still has the device it had (a lost one is replaced, and may be gone).
bool sameDevice(const std::weak_ptr<gpu::Device>& before, const std::shared_ptr<gpu::Device>& now) {
  return !before.owner_before(now) && !now.owner_before(before);
}

// What the completion thread does with each presented frame; the run loop only reads it.
struct FrameSink {
  enum class Output { None, EveryFrame, LastFrame };

  std::mutex mutex;
  std::condition_variable presentedChanged;
  Output output = Output::None;
  PngPlacement placement = PngPlacement::Replace;
  std::filesystem::path target;
  std::string written;
  long lastFrame = 0;
  long presented = 0;
  std::string error;

  // `drewIt`: the device the frame was drawn on.
  void operator()(const gpu::Texture& texture, const std::weak_ptr<gpu::Device>& drewIt) {
    std::lock_guard lock(mutex);
    const long frame = presented + 1;
    std::optional<std::string> file;
    // After the first failure nothing more is written; the run loop stops at its next frame.
    if (!error.empty()) {
    } else if (output == Output::EveryFrame) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05ld.png", frame);
      file = record(target / name, texture, PngPlacement::Replace);
    } else if (output == Output::LastFrame && frame == lastFrame) {
      file = record(target, texture, placement);
    }
    // A loss while the frame was read back leaves its picture unfinished, which a texture cannot
    // report: the frame counts as not presented, and the run makes it up. So does one whose
    // device is gone already, which the view let go as lost.
    if (const std::shared_ptr<gpu::Device> device = drewIt.lock(); !device || device->isLost()) {
      std::error_code ec;
      if (file) std::filesystem::remove(*file, ec);
    } else {
      ++presented;
      if (file) written = std::move(*file);
      // The stats lines a window writes, so a run's steady frames can be told from its first.
      framePresented();
    }
    presentedChanged.notify_all();
  }

  // The file written, else none with the reason in `error`.
  std::optional<std::string> record(const std::filesystem::path& path, const gpu::Texture& texture, PngPlacement how) {
    errno = 0;
    if (auto done = writePngTexture(path.string(), texture, how)) return done;
    const int cause = errno;
    error = "cannot write " + path.string();
    if (cause != 0) error += ": " + std::string(std::strerror(cause));
    return std::nullopt;
  }

  bool failed() {
    std::lock_guard lock(mutex);
    return !error.empty();
  }
};

}  // namespace

HeadlessResult renderHeadless(const HeadlessJob& job, const ViewFactory& makeView, int stopFd) {
  HeadlessResult result;
  if (std::string tooLarge = frameTooLarge(job.width, job.height); !tooLarge.empty()) {
    result.error = std::move(tooLarge);
    return result;
  }
  auto sink = std::make_shared<FrameSink>();
  sink->lastFrame = job.frames;
  if (!job.out.empty()) {
    std::error_code ec;
    const std::filesystem::path out(job.out);
    if (std::filesystem::is_directory(out, ec) || !endsWithPng(job.out)) {
      std::filesystem::create_directories(out, ec);
      if (!std::filesystem::is_directory(out, ec)) {
        result.error = "cannot make the directory " + job.out;
        return result;
      }
      sink->output = FrameSink::Output::EveryFrame;
    } else {
      sink->output = FrameSink::Output::LastFrame;
    }
    sink->target = out;
    sink->placement = job.placement;
  }

  // Points chosen so that scale times size lands exactly on the requested pixels.
  const host::Rect frame{0.0, 0.0, pointsForPixels(job.width, job.scale), pointsForPixels(job.height, job.scale)};
  std::unique_ptr<host::ScreenSaverView> view = makeView(frame, false);
  if (!view) {
    result.error = "the view could not be made";
    return result;
  }
  view->setWindow(std::make_shared<host::Window>(job.scale));
  view->setFrameSize(frame.width, frame.height);
  const std::shared_ptr<gpu::MetalLayer> layer = view->attachLayer();
  if (!layer || !layer->device()) {
    result.error = "no GPU device: nothing can be rendered";
    return result;
  }
  // Each device's frames come to a sink that knows their device, without keeping it.
  auto sinkFor = [sink](const std::shared_ptr<gpu::Device>& device) {
    return
        [sink, drewIt = std::weak_ptr<gpu::Device>(device)](const gpu::Texture& texture) { (*sink)(texture, drewIt); };
  };
  layer->setPresentationSink(sinkFor(layer->device()));
  // Two frames in flight keep the device busy while the next is encoded; a third would only
  // hold one more whole frame of memory (60 MB at 5K), since no display paces the run.
  layer->setMaximumDrawableCount(2);
  // The clock is the device's, and the view replaces a lost device: it is taken from the layer
  // each time, never kept. It runs by hand from where it stands (a headless view starts it at 0),
  // so the first step is not a jump; a replacement device goes on from the same time.
  layer->device()->mediaClock().setManual(layer->device()->mediaClock().now());

  // Every drawable comes back once its frame was presented, so none in use means all are in.
  auto drain = [&] {
    std::unique_lock lock(sink->mutex);
    const auto deadline = std::chrono::steady_clock::now() + kDrainTimeout;
    while (layer->drawablesInUse() > 0 && std::chrono::steady_clock::now() < deadline)
      sink->presentedChanged.wait_for(lock, std::chrono::milliseconds(5));
  };

  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = processCpuSeconds();
  // Frames lost with a device are skipped, never presented. Once the frames in flight are back,
  // the run goes on from the number presented, so that it still presents all it was asked for.
  long f = 0;
  int retakes = 0;
  auto retake = [&] {
    drain();
    if (retakes++ >= kMostRetakes) return;
    std::lock_guard lock(sink->mutex);
    f = std::min(f, sink->presented);
  };
  std::weak_ptr<gpu::Device> drawingOn = layer->device();
  TickClock pace;
  pace.start(TickClock::interval(kFrameStep), std::chrono::steady_clock::now());
  view->startAnimation();
  while (!stopRequested(stopFd)) {
    if (f >= job.frames) {
      drain();
      // A loss found as the last frames completed: the view replaces its device at its next frame.
      if (!layer->device() || !layer->device()->isLost()) break;
      retake();
      if (f >= job.frames) break;
    }
    if (job.paced) {
      std::this_thread::sleep_until(pace.next());
      pace.advance(std::chrono::steady_clock::now());
    }
    if (layer->device()) layer->device()->mediaClock().advance(kFrameStep);
    view->animateOneFrame();
    ++f;
    if (!sameDevice(drawingOn, layer->device())) {
      // The view replaces its device after its frame: once the old device's frames are in,
      // the new one's are known by theirs.
      drawingOn = layer->device();
      retake();
      layer->setPresentationSink(sinkFor(layer->device()));
      // The clock stays in the run's hands whatever the view made its new device.
      if (const auto& device = layer->device(); device && !device->mediaClock().isManual())
        device->mediaClock().setManual(device->mediaClock().now());
    }
    // Writing a file can take longer than the layer waits for a free drawable; one frame at a
    // time then, so none is lost, and the first that cannot be written ends the run.
    if (sink->output == FrameSink::Output::EveryFrame) {
      drain();
      if (sink->failed()) break;
    }
  }
  view->stopAnimation();
  drain();
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  result.cpuSeconds = processCpuSeconds() - cpuStart;

  layer->setPresentationSink(nullptr);
  view.reset();
  std::lock_guard lock(sink->mutex);
  result.presented = sink->presented;
  result.written = sink->written;
  if (!sink->error.empty()) {
    result.error = sink->error;
  } else if (result.presented != job.frames) {
    result.error = std::to_string(result.presented) + " of " + std::to_string(job.frames) + " frames were presented";
  }
  return result;
}

std::string outputPathProblem(const std::string& out) {
  std::error_code ec;
  const auto status = std::filesystem::status(out, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status) || endsWithPng(out)) return {};
  return "--out: '" + out + "' is neither a directory nor a .png file";
}

std::string summaryLine(const HeadlessJob& job, const HeadlessResult& result) {
  const double frames = static_cast<double>(result.presented);
  const double cpuMsPerFrame = result.presented > 0 ? result.cpuSeconds * 1000.0 / frames : 0.0;
  const double fps = result.wallSeconds > 0.0 ? frames / result.wallSeconds : 0.0;
  char line[256];
  std::snprintf(line, sizeof line, "frames=%ld size=%dx%d wall_s=%.3f cpu_s=%.3f cpu_ms_per_frame=%.2f fps=%.1f",
                result.presented, job.width, job.height, result.wallSeconds, result.cpuSeconds, cpuMsPerFrame, fps);
  return line;
}

}  // namespace app
