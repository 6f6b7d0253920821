/*
 * Blurs an image with a Gaussian split into a horizontal and a vertical pass, which costs two
 * short sums per pixel instead of one over a square. gaussianWeights() makes the one-sided weight
 * list that BlurExecutor::run() takes. The first pass leaves unrounded float rows in horizontal_
 * and the second reads them and writes bytes, so the first must be finished before the second
 * starts. As horizontal_ is shared state, one executor can do only one blur at a time.
 */
#include "render/gpu/soft/BlurKernel.h"

#include <algorithm>
#include <cmath>

namespace gpu::soft {
namespace {
constexpr float kCopySigma = 0.16f;
constexpr double kMaxRadius = 1 << 16;
constexpr int kRowsPerTask = 8;

// Source texel index for a read at i: the nearest edge texel, or -1 (zero) outside.
int sourceIndex(int i, int size, EdgeMode edge) {
  if (i >= 0 && i < size) return i;
  if (edge == EdgeMode::Zero) return -1;
  return i < 0 ? 0 : size - 1;
}
}  // namespace

// Entry k is the weight for distance k on either side. Sigma 1 gives radius 3 and about 0.399,
// 0.242, 0.054 and 0.004. A sigma below kCopySigma, negative ones included, gives the single
// weight 1, a plain copy; one that is not finite or needs too large a radius gives an empty list,
// which run() ignores.
std::vector<float> gaussianWeights(float sigma) {
  if (!std::isfinite(sigma)) return {};
  if (sigma < kCopySigma) return {1.0f};
  const double radius = std::ceil(3.0 * static_cast<double>(sigma));
  if (radius > kMaxRadius) return {};
  const int r = static_cast<int>(radius);
  std::vector<float> w(static_cast<std::size_t>(r) + 1);
  double sum = 0.0;
  for (int k = 0; k <= r; ++k) {
    const double value = std::exp(-(static_cast<double>(k) * k) / (2.0 * sigma * sigma));
    w[static_cast<std::size_t>(k)] = static_cast<float>(value);
    // Entries past the centre are used twice, left and right, so they count twice in the sum that
    // brings the total to 1.
    sum += k == 0 ? value : 2.0 * value;
  }
  for (float& v : w) v = static_cast<float>(v / sum);
  return w;
}

void BlurExecutor::run(WorkerPool& workers, const Image& src, const Image& dst, const std::vector<float>& weights,
                       EdgeMode edge) {
  if (!src.valid() || !dst.valid() || src.width != dst.width || src.height != dst.height || weights.empty()) return;
  const int width = src.width, height = src.height;
  const int r = static_cast<int>(weights.size()) - 1;
  const auto rowFloats = static_cast<std::size_t>(width) * 4;
  horizontal_.resize(rowFloats * static_cast<std::size_t>(height));
  // Rounded up: 20 rows make three tasks, of 8, 8 and 4 rows. Each task writes only its own rows,
  // so tasks need no lock.
  const int tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
  const int sro = src.redOffset(), sbo = src.blueOffset();

  auto horizontalRows = [&](int task) {
    for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
      const std::uint8_t* in = src.row(y);
      float* out = horizontal_.data() + rowFloats * static_cast<std::size_t>(y);
      for (int x = 0; x < width; ++x) {
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = -r; k <= r; ++k) {
          const int i = sourceIndex(x + k, width, edge);
          // A texel outside adds nothing and the other weights are not scaled up, so
          // EdgeMode::Zero fades the borders.
          if (i < 0) continue;
          const float wk = weights[static_cast<std::size_t>(k < 0 ? -k : k)];
          const std::uint8_t* t = in + 4 * static_cast<std::size_t>(i);
          acc[0] += wk * kUnormToFloat[t[sro]];
          acc[1] += wk * kUnormToFloat[t[1]];
          acc[2] += wk * kUnormToFloat[t[sbo]];
          acc[3] += wk * kUnormToFloat[t[3]];
        }
        // Stored as red, green, blue, alpha whatever the source's byte order, so source and
        // destination may differ in theirs.
        for (int c = 0; c < 4; ++c) out[4 * x + c] = acc[c];
      }
    }
  };
  workers.run(tasks, IndexTask(horizontalRows));

  const int dro = dst.redOffset(), dbo = dst.blueOffset();
  auto verticalRows = [&](int task) {
    // Strips of at most 1024 pixels keep the sums in a fixed stack array and let the inner loop
    // run along memory. A width of 2500 is done as 1024, 1024 and 452.
    float acc[4 * 1024];
    for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
      std::uint8_t* out = dst.row(y);
      for (int x0 = 0; x0 < width; x0 += 1024) {
        const int n = std::min(1024, width - x0);
        std::fill(acc, acc + 4 * n, 0.0f);
        for (int k = -r; k <= r; ++k) {
          const int j = sourceIndex(y + k, height, edge);
          if (j < 0) continue;
          const float wk = weights[static_cast<std::size_t>(k < 0 ? -k : k)];
          const float* in = horizontal_.data() + rowFloats * static_cast<std::size_t>(j) + 4 * static_cast<std::size_t>(x0);
          for (int i = 0; i < 4 * n; ++i) acc[i] += wk * in[i];
        }
        for (int x = 0; x < n; ++x) {
          std::uint8_t* p = out + 4 * static_cast<std::size_t>(x0 + x);
          p[dro] = floatToUnorm(acc[4 * x]);
          p[1] = floatToUnorm(acc[4 * x + 1]);
          p[dbo] = floatToUnorm(acc[4 * x + 2]);
          p[3] = floatToUnorm(acc[4 * x + 3]);
        }
      }
    }
  };
  workers.run(tasks, IndexTask(verticalRows));
}

}  // namespace gpu::soft
