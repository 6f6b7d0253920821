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

// Where the frames go: every one into a directory, the last one to a file, or nowhere. The
// reason when the directory cannot be had, else empty.
std::string aimSink(FrameSink& sink, const HeadlessJob& job) {
  if (job.out.empty()) return {};
  std::error_code ec;
  const std::filesystem::path out(job.out);
  if (std::filesystem::is_directory(out, ec) || !endsWithPng(job.out)) {
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out, ec)) return "cannot make the directory " + job.out;
    sink.output = FrameSink::Output::EveryFrame;
  } else {
    sink.output = FrameSink::Output::LastFrame;
  }
  sink.target = out;
  sink.placement = job.placement;
  return {};
}

// Each device's frames come to a sink that knows their device, without keeping it.
gpu::MetalLayer::PresentationSink sinkFor(const std::shared_ptr<FrameSink>& sink,
                                          const std::shared_ptr<gpu::Device>& device) {
  return [sink, drewIt = std::weak_ptr<gpu::Device>(device)](const gpu::Texture& texture) { (*sink)(texture, drewIt); };
}

// The run's frames: steps the media clock by hand, ticks the view, and makes up the frames lost
// with a device, until all that were asked for are presented, a file cannot be written or a
// stop signal comes.
class FrameLoop {
 public:
  // Not owned, `view` and `layer`: the run's, they outlive the loop.
  FrameLoop(host::ScreenSaverView& view, gpu::MetalLayer& layer, std::shared_ptr<FrameSink> sink)
      : view_(view), layer_(layer), sink_(std::move(sink)), drawingOn_(layer.device()) {}

  // Ends with the animation stopped and the frames in flight back.
  // `paced`: each frame starts 1/60 s of wall time after the one before, as a window's does.
  void run(long frames, bool paced, int stopFd);

 private:
  // Every drawable comes back once its frame was presented, so none in use means all are in.
  void drain();
  // Frames lost with a device are skipped, never presented. Once the frames in flight are back,
  // the run goes on from the number presented, so that it still presents all it was asked for.
  void retake();
  // The view replaces its device after its frame: once the old device's frames are in, the new
  // one's are known by theirs.
  void followReplacedDevice();

  host::ScreenSaverView& view_;
  gpu::MetalLayer& layer_;
  std::shared_ptr<FrameSink> sink_;
  std::weak_ptr<gpu::Device> drawingOn_;
  long f_ = 0;
  int retakes_ = 0;
};

void FrameLoop::run(long frames, bool paced, int stopFd) {
  TickClock pace;
  pace.start(TickClock::interval(kFrameStep), std::chrono::steady_clock::now());
  view_.startAnimation();
  while (!stopRequested(stopFd)) {
    if (f_ >= frames) {
      drain();
      // A loss found as the last frames completed: the view replaces its device at its next frame.
      if (!layer_.device() || !layer_.device()->isLost()) break;
      retake();
      if (f_ >= frames) break;
    }
    if (paced) {
      std::this_thread::sleep_until(pace.next());
      pace.advance(std::chrono::steady_clock::now());
    }
    if (layer_.device()) layer_.device()->mediaClock().advance(kFrameStep);
    view_.animateOneFrame();
    ++f_;
    if (!sameDevice(drawingOn_, layer_.device())) followReplacedDevice();
    // Writing a file can take longer than the layer waits for a free drawable; one frame at a
    // time then, so none is lost, and the first that cannot be written ends the run.
    if (sink_->output == FrameSink::Output::EveryFrame) {
      drain();
      if (sink_->failed()) break;
    }
  }
  view_.stopAnimation();
  drain();
}

void FrameLoop::drain() {
  std::unique_lock lock(sink_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + kDrainTimeout;
  while (layer_.drawablesInUse() > 0 && std::chrono::steady_clock::now() < deadline)
    sink_->presentedChanged.wait_for(lock, std::chrono::milliseconds(5));
}

void FrameLoop::retake() {
  drain();
  if (retakes_++ >= kMostRetakes) return;
  std::lock_guard lock(sink_->mutex);
  f_ = std::min(f_, sink_->presented);
}

void FrameLoop::followReplacedDevice() {
  drawingOn_ = layer_.device();
  retake();
  layer_.setPresentationSink(sinkFor(sink_, layer_.device()));
  // The clock stays in the run's hands whatever the view made its new device.
  if (const auto& device = layer_.device(); device && !device->mediaClock().isManual())
    device->mediaClock().setManual(device->mediaClock().now());
}

}  // namespace

HeadlessResult renderHeadless(const HeadlessJob& job, const ViewFactory& makeView, int stopFd) {
  HeadlessResult result;
  if (std::string tooLarge = frameTooLarge(job.width, job.height); !tooLarge.empty()) {
    result.error = std::move(tooLarge);
    return result;
  }
  auto sink = std::make_shared<FrameSink>();
  sink->lastFrame = job.frames;
  if (result.error = aimSink(*sink, job); !result.error.empty()) return result;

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
  layer->setPresentationSink(sinkFor(sink, layer->device()));
  // Two frames in flight keep the device busy while the next is encoded; a third would only
  // hold one more whole frame of memory (60 MB at 5K), since no display paces the run.
  layer->setMaximumDrawableCount(2);
  // The clock is the device's, and the view replaces a lost device: it is taken from the layer
  // each time, never kept. It runs by hand from where it stands (a headless view starts it at 0),
  // so the first step is not a jump; a replacement device goes on from the same time.
  layer->device()->mediaClock().setManual(layer->device()->mediaClock().now());

  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = processCpuSeconds();
  FrameLoop(*view, *layer, sink).run(job.frames, job.paced, stopFd);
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
