#pragma once
// Pieces the fragment kernels share: pixel centres, how a primitive's uv planes vary, the filter
// for a primitive, and sampling that sets each axis up once per row or column.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/soft/pixel/AlphaCoverage.h"
#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/pixel/Sampling.h"
#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

inline float centre(int i) { return static_cast<float>(i) + 0.5f; }

// Added to what f_copy samples before it is stored: 1/1024 of a step, so that a value a few float
// steps either side of a half rounds up on every device. The quarter-size copy's four-texel means
// are exact halves that each device's coordinate arithmetic puts a hair above or below.
inline constexpr float kCopyTieBias = 1.0f / (1024.0f * 255.0f);

// Calls fn(y, begin, end) for each row of covered pixels of the primitive within the clip.
template <class Fn>
inline void forEachSpan(const Primitive& p, const PixelRect& clip, Fn&& fn) {
  if (p.kind == Primitive::Kind::Rectangle || triangleCovers(p, clip)) {
    for (int y = clip.y0; y < clip.y1; ++y) fn(y, clip.x0, clip.x1);
    return;
  }
  for (int y = clip.y0; y < clip.y1; ++y) {
    const Span s = triangleSpan(p, y, clip.x0, clip.x1);
    if (s.begin < s.end) fn(y, s.begin, s.end);
  }
}

inline bool dependsOnXOnly(const Plane& p) { return p.kind == Plane::Kind::Constant || p.kind == Plane::Kind::AlongX; }
inline bool dependsOnYOnly(const Plane& p) { return p.kind == Plane::Kind::Constant || p.kind == Plane::Kind::AlongY; }

// Minification when one pixel step covers more than one texel, from the uv slopes of the primitive.
inline SamplerMinMagFilter chooseFilter(const SampledImage& t, const Plane& u, const Plane& v) {
  if (t.mode.minFilter == t.mode.magFilter) return t.mode.minFilter;
  auto slopeX = [](const Plane& p) {
    return p.kind == Plane::Kind::AlongX || p.kind == Plane::Kind::General ? p.dx : 0.0f;
  };
  auto slopeY = [](const Plane& p) {
    return p.kind == Plane::Kind::AlongY || p.kind == Plane::Kind::General ? p.dy : 0.0f;
  };
  const float w = static_cast<float>(t.image.width), h = static_cast<float>(t.image.height);
  const float ax = slopeX(u) * w, bx = slopeX(v) * h, ay = slopeY(u) * w, by = slopeY(v) * h;
  const float rho2 = std::fmax(ax * ax + bx * bx, ay * ay + by * by);
  return rho2 > 1.0f ? t.mode.minFilter : t.mode.magFilter;
}

// Sampling of a texture whose u depends on x only and v on y only, over the pixels of a tile.
// The horizontal blend of a texel row ("upper" or "lower" in combine()) is computed once per row
// of the texture and reused by every pixel row that reads it; each value is exactly the one
// combine() computes, since it is the same expression of the same set-ups.
class SeparableSampler {
 public:
  static constexpr int kLanes = kMaxSpan + 4;

  // `channels` byte offsets within a texel (up to 4) are sampled.
  SeparableSampler(const SampledImage& t, const Plane& u, const Plane& v, int x0, int x1, const int* channels,
                   int channelCount);

  struct Rows {
    const float* upper[4];
    const float* lower[4];
    float weight;
    // Bit g set when lanes 4g..4g+3 of the row may be non-zero; clear ones hold +0 in every channel.
    std::uint64_t upperGroups, lowerGroups;
  };
  Rows rows(int y) { return rows(rowIndices(y)); }
  // The vertical set-up of row y in texel rows (not byte offsets), and the rows for such a set-up.
  Axis rowIndices(int y) const {
    return setUpAxis(v_.at(0.0f, centre(y)), texture_.image.height, 1, filter_, texture_.mode.tAddress);
  }
  Rows rows(const Axis& indices);

  // Texels that lanes [0, n) read, and whether lane i reads any of texels x0..x1.
  int texelMin() const { return texelMin_; }
  int texelMax() const { return texelMax_; }
  bool laneReads(int i, int x0, int x1) const {
    return std::min(first_[i], second_[i]) <= x1 && std::max(first_[i], second_[i]) >= x0;
  }
  // From now on only lane groups [first, end) are computed; the others are never read.
  void limitGroups(int first, int end) { groupBegin_ = first, groupEnd_ = end; }

 private:
  struct Slot {
    std::int32_t row = -1;
    std::uint64_t groups = 0;
    alignas(16) float h[4][kLanes];
  };
  int fetch(std::int32_t row, std::int32_t keep);
  void blendGroup(Slot& slot, int i, simd::I4 t0, simd::I4 t1, simd::F4 keep, simd::F4 w);
  enum class Layout { Alpha, BgrOfBgra, RgbOfRgba, BgraOfBgra, RgbaOfRgba, Other };
  Layout layout_ = Layout::Other;

  const SampledImage& texture_;
  const Plane& v_;
  SamplerMinMagFilter filter_;
  int lanes_;  // columns rounded up to whole vectors
  int groupBegin_ = 0, groupEnd_;
  std::int32_t stride_;
  int texelMin_ = 0, texelMax_ = 0;
  int shifts_[4] = {0, 0, 0, 0};   // bit position of each sampled channel in a texel word
  std::uint32_t sampledBits_ = 0;  // the sampled channels' bits of a texel word
  int channelCount_;
  alignas(16) std::int32_t first_[kLanes];  // texel index within a row
  alignas(16) std::int32_t second_[kLanes];
  alignas(16) float weight_[kLanes];
  alignas(16) float keep_[kLanes];  // 1 - weight
  // With a coverage map (one alpha channel sampled): the texels each group of lanes reads.
  const AlphaCoverage* coverage_ = nullptr;
  std::int32_t groupFirst_[kLanes / 4], groupLast_[kLanes / 4];
  Slot slots_[2];
};

}  // namespace gpu::soft
