// Implements: a separable Gaussian of radius ceil(3 sigma), limited to the rows and columns the
// ink can reach; source-over of white glyph on white halo.
#include "render/text/Halo.h"

#include <algorithm>
#include <cmath>

namespace text {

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

  // Everything outside the ink box grown by the radius is exactly zero.
  const int x0 = std::max(left - radius_, 0), x1 = std::min(right + radius_, w - 1);
  const int y0 = std::max(top - radius_, 0), y1 = std::min(bottom + radius_, h - 1);
  const std::size_t spanW = static_cast<std::size_t>(x1 - x0 + 1);
  const std::size_t spanH = static_cast<std::size_t>(y1 - y0 + 1);
  across_.assign(spanW * static_cast<std::size_t>(bottom - top + 1), 0.0f);
  halo_.assign(spanW * spanH, 0.0f);
  const float* kernel = kernel_.data() + radius_;

  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* src = coverage.row(static_cast<std::size_t>(y));
    float* dst = across_.data() + static_cast<std::size_t>(y - top) * spanW;
    for (int x = left; x <= right; ++x) {
      if (src[x] == 0) continue;
      const float c = src[x] * (1.0f / 255.0f);
      const int from = std::max(x - radius_, x0), to = std::min(x + radius_, x1);
      for (int t = from; t <= to; ++t) dst[t - x0] += c * kernel[t - x];
    }
  }
  for (int y = top; y <= bottom; ++y) {
    const float* src = across_.data() + static_cast<std::size_t>(y - top) * spanW;
    const int from = std::max(y - radius_, y0), to = std::min(y + radius_, y1);
    for (int t = from; t <= to; ++t) {
      const float k = kernel[t - y];
      float* dst = halo_.data() + static_cast<std::size_t>(t - y0) * spanW;
      for (std::size_t x = 0; x < spanW; ++x) dst[x] += k * src[x];
    }
  }

  for (int y = y0; y <= y1; ++y) {
    const std::uint8_t* glyph = coverage.row(static_cast<std::size_t>(y));
    const float* halo = halo_.data() + static_cast<std::size_t>(y - y0) * spanW;
    std::uint8_t* dst = out.row(static_cast<std::size_t>(y));
    for (int x = x0; x <= x1; ++x) {
      const float a = glyph[x] * (1.0f / 255.0f);
      const float under = std::min(alpha_ * halo[x - x0], 1.0f);
      const float total = a + under * (1.0f - a);
      const auto v = static_cast<std::uint8_t>(std::lround(std::clamp(total, 0.0f, 1.0f) * 255.0f));
      std::uint8_t* p = dst + 4 * x;
      p[0] = p[1] = p[2] = p[3] = v;
    }
  }
}

}  // namespace text
