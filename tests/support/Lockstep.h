#pragma once
// Renderers driven in lockstep: each on its own device, all from one seeded random script and one
// clock, taken through the same settings and drawable sizes frame by frame, so that what differs
// between their textures is what their devices do differently.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "gpu/MetalLayer.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

namespace lockstep {

// A stretch of the run: the settings applied and the drawable's size from its first frame on.
struct Phase {
  const char* name;
  GlyphfallSettings settings;
  int width, height;
  int frames;
};

// Settings at the ends of every slider and colour channel, CRT on and off, the dense grid, with a
// resize at each phase; small sizes, so the glyph maps kept for glyphs gone from the screen soon
// fill their share and are recycled; `framesEach` frames a phase.
inline std::vector<Phase> slidersAtTheirEnds(int framesEach) {
  using S = GlyphfallSettings;
  return {
      {"defaults", S{}, 200, 112, framesEach},
      {"bloom 2, glow 1, fontScale 1.8", S{.fontScale = 1.8, .bloomStr = 2.0, .glow = 1.0}, 211, 127, framesEach},
      {"bloom 0, glow 0, CRT", S{.crt = true, .bloomStr = 0.0, .glow = 0.0}, 176, 99, framesEach},
      {"dense grid, bloom 2", S{.density = 1.0, .fontScale = 0.6, .bloomStr = 2.0}, 203, 115, framesEach},
      {"colour 0", S{.colR = 0.0, .colG = 0.0, .colB = 0.0, .bloomStr = 2.0}, 160, 90, framesEach},
      {"colour 1, CRT, bloom 2", S{.crt = true, .colR = 1.0, .colG = 1.0, .colB = 1.0, .bloomStr = 2.0, .glow = 1.0},
       197, 111, framesEach},
      {"colour outside [0, 1]", S{.colR = -0.4, .colG = 1.8, .colB = 3.0, .fontScale = 0.6, .bloomStr = 2.0}, 190, 107,
       framesEach},
      {"fontScale 0.6, glow 1, no dynamics", S{.dynamics = false, .fontScale = 0.6, .glow = 1.0}, 200, 112, framesEach},
  };
}

// The largest difference the picture may show when each texture on its way is within a step: the
// post pass adds the blurred copy times the bloom strength to the scene, so a step there counts
// that many times over.
inline int carriedBound(const GlyphfallSettings& s) { return 1 + static_cast<int>(std::ceil(s.bloomStr)); }

// The textures of one frame, as bytes.
enum Output { Shown, Scene, Down, Blur, kOutputs };
inline constexpr const char* kOutputNames[kOutputs] = {"shown", "scene", "downsample", "blur"};

class Rig {
 public:
  // `idle` waits until the device has finished all it was given.
  Rig(std::shared_ptr<gpu::Device> device, std::function<void()> idle, std::uint64_t seed)
      : device_(std::move(device)), idle_(std::move(idle)) {
    device_->mediaClock().setManual(50.0);
    renderer_ = GlyphfallRenderer::create(device_);
    if (!renderer_) return;
    auto engine = std::make_shared<std::mt19937_64>(seed);
    GlyphfallRendererTestAccess::random(*renderer_).setScript([engine](std::int64_t lo, std::int64_t hi) {
      return lo + static_cast<std::int64_t>((*engine)() % static_cast<std::uint64_t>(hi - lo + 1));
    });
    layer_.setDevice(device_);
    layer_.setPresentationSink([this](const gpu::Texture& t) {
      std::lock_guard lock(mutex_);
      shown_.resize(t.width() * t.height() * 4);
      t.getBytes(shown_.data(), t.width() * 4, gpu::Region::make2D(0, 0, t.width(), t.height()), 0);
    });
  }
  explicit operator bool() const { return renderer_ != nullptr; }

  void begin(const Phase& phase) {
    renderer_->apply(phase.settings);
    layer_.setDrawableSize({double(phase.width), double(phase.height)});
  }
  // One frame, finished, with its textures read back into `out` (only those asked for).
  void frame(bool first, const std::array<bool, kOutputs>& wanted,
             std::array<std::vector<std::uint8_t>, kOutputs>& out) {
    using TA = GlyphfallRendererTestAccess;
    device_->mediaClock().advance(1.0 / 60);
    renderer_->render(layer_);
    if (first)
      for (auto& c : TA::columns(*renderer_)) c.delay = 0.0;  // every column falling
    idle_();
    {
      std::lock_guard lock(mutex_);
      out[Shown] = shown_;
    }
    const std::shared_ptr<gpu::Texture>* textures[kOutputs] = {nullptr, &TA::sceneTex(*renderer_),
                                                               &TA::downTex(*renderer_), &TA::blurTex(*renderer_)};
    for (int o = Scene; o < kOutputs; ++o) {
      if (!wanted[o] || !*textures[o]) continue;
      const gpu::Texture& t = **textures[o];
      out[o].resize(t.width() * t.height() * 4);
      t.getBytes(out[o].data(), t.width() * 4, gpu::Region::make2D(0, 0, t.width(), t.height()), 0);
    }
  }

 private:
  std::shared_ptr<gpu::Device> device_;
  std::function<void()> idle_;
  std::shared_ptr<GlyphfallRenderer> renderer_;
  gpu::MetalLayer layer_;
  std::mutex mutex_;
  std::vector<std::uint8_t> shown_;
};

// Differences per channel (in the texture's byte order) over a stretch of frames.
struct Differences {
  std::array<int, 4> largest{};
  std::array<double, 4> sum{};
  std::size_t values = 0;  // per channel
  bool sizesDiffer = false;

  void add(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) {
      sizesDiffer = true;
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int d = std::abs(int(a[i]) - int(b[i]));
      largest[i % 4] = std::max(largest[i % 4], d);
      sum[i % 4] += d;
    }
    values += a.size() / 4;
  }
  int worst() const { return sizesDiffer ? 256 : *std::max_element(largest.begin(), largest.end()); }
  double mean(int channel) const { return values ? sum[static_cast<std::size_t>(channel)] / double(values) : 0.0; }
  double worstMean() const { return std::max({mean(0), mean(1), mean(2), mean(3)}); }
  std::string text() const {
    char line[160];
    std::snprintf(line, sizeof line, "max %d/%d/%d/%d, mean %.4f/%.4f/%.4f/%.4f (B/G/R/A)", largest[0], largest[1],
                  largest[2], largest[3], mean(0), mean(1), mean(2), mean(3));
    return line;
  }
};

}  // namespace lockstep
