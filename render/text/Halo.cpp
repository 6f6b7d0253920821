// Implements: a separable Gaussian of radius ceil(3 sigma) over the ink's bounding box grown by
// that radius, each pass a sum of shifted, scaled rows; source-over of white glyph on white halo.
#include "render/text/Halo.h"

#include <algorithm>
#include <cmath>

namespace text {
namespace {

constexpr std::size_t kLanes = 8;

std::size_t roundUpToLanes(std::size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

// dst[0..n) += k * src[0..n) for n a multiple of kLanes: fixed blocks the compiler turns into
// vector code at the project's optimisation level. This loop is nearly all of the atlas's time.
void addScaled(float* __restrict dst, const float* __restrict src, float k, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) dst[i + j] += k * src[i + j];
  }
}

}  // namespace

HaloCompositor::HaloCompositor(float sigma, float alpha) : alpha_(alpha) {
  if (sigma > 0.0f) radius_ = static_cast<int>(std::ceil(3.0f * sigma));
  kernel_.resize(static_cast<std::size_t>(2 * radius_ + 1));
  double sum = 0.0;
  for (int k = -radius_; k <= radius_; ++k) {
    const double w = radius_ == 0 ? 1.0 : std::exp(-0.5 * k * k / (static_cast<double>(sigma) * sigma));
    kernel_[static_cast<std::size_t>(k + radius_)] = static_cast<float>(w);
    sum += w;
  }
  for (float& w : kernel_) w = static_cast<float>(w / sum);
}

void HaloCompositor::compose(const CoverageView& coverage, const RgbaView& out) {
  const int w = static_cast<int>(coverage.width);
  const int h = static_cast<int>(coverage.height);
  for (std::size_t y = 0; y < out.height; ++y) std::fill_n(out.row(y), 4 * out.width, std::uint8_t{0});

  // The ink's bounding box; an empty cell (the space) stays fully transparent.
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = coverage.row(static_cast<std::size_t>(y));
    for (int x = 0; x < w; ++x) {
      if (row[x] == 0) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return;

  // The halo's box: the ink box grown by the radius on each side, its rows padded to whole
  // blocks. It may reach past the cell; only its part inside the cell is written.
  const std::size_t inkW = static_cast<std::size_t>(right - left + 1);
  const std::size_t inkH = static_cast<std::size_t>(bottom - top + 1);
  const std::size_t r = static_cast<std::size_t>(radius_);
  const std::size_t inkStride = roundUpToLanes(inkW);
  const std::size_t stride = roundUpToLanes(inkStride + 2 * r);
  const std::size_t haloH = inkH + 2 * r;
  ink_.assign(inkStride * inkH, 0.0f);
  across_.assign(stride * inkH, 0.0f);
  halo_.assign(stride * haloH, 0.0f);

  for (std::size_t y = 0; y < inkH; ++y) {
    const std::uint8_t* src = coverage.row(static_cast<std::size_t>(top) + y) + left;
    float* dst = ink_.data() + y * inkStride;
    for (std::size_t x = 0; x < inkW; ++x) dst[x] = src[x] * (1.0f / 255.0f);
  }
  // Tap k of the kernel moves a row k places; row entry i + r sits above ink column i.
  for (std::size_t y = 0; y < inkH; ++y) {
    for (std::size_t k = 0; k <= 2 * r; ++k)
      addScaled(across_.data() + y * stride + k, ink_.data() + y * inkStride, kernel_[k], inkStride);
  }
  for (std::size_t y = 0; y < inkH; ++y) {
    for (std::size_t k = 0; k <= 2 * r; ++k)
      addScaled(halo_.data() + (y + k) * stride, across_.data() + y * stride, kernel_[k], stride);
  }

  // Halo row j and column i lie at cell row top - r + j and column left - r + i.
  const int x0 = std::max(left - radius_, 0), x1 = std::min(right + radius_, w - 1);
  const int y0 = std::max(top - radius_, 0), y1 = std::min(bottom + radius_, h - 1);
  for (int y = y0; y <= y1; ++y) {
    const std::uint8_t* glyph = coverage.row(static_cast<std::size_t>(y));
    const float* halo = halo_.data() + static_cast<std::size_t>(y - top + radius_) * stride;
    std::uint8_t* dst = out.row(static_cast<std::size_t>(y));
    for (int x = x0; x <= x1; ++x) {
      const float a = glyph[x] * (1.0f / 255.0f);
      const float under = std::min(alpha_ * halo[x - left + radius_], 1.0f);
      const float total = a + under * (1.0f - a);
      // Rounds to nearest; total lies in [0, 1].
      const auto v = static_cast<std::uint8_t>(total * 255.0f + 0.5f);
      std::uint8_t* p = dst + 4 * x;
      p[0] = p[1] = p[2] = p[3] = v;
    }
  }
}

}  // namespace text
