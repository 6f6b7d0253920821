/*
 * Builds one half of a symmetric blur kernel by sampling the Gaussian and dividing by the sum over
 * both halves.
 */
#include "gpu/common/BlurWeights.h"

#include <cmath>

namespace gpu {
namespace {
constexpr float kCopySigma = 0.16f;
constexpr double kMaxRadius = 1 << 16;
}  // namespace

std::vector<float> gaussianWeights(float sigma) {
  if (!std::isfinite(sigma)) return {};
  if (sigma < kCopySigma) return {1.0f};
  // A sigma of 1.5 gives ceil(4.5) = 5, hence six stored weights.
  const double radius = std::ceil(3.0 * static_cast<double>(sigma));
  if (radius > kMaxRadius) return {};
  const int r = static_cast<int>(radius);
  std::vector<float> w(static_cast<std::size_t>(r) + 1);
  double sum = 0.0;
  for (int k = 0; k <= r; ++k) {
    const double value = std::exp(-(static_cast<double>(k) * k) / (2.0 * sigma * sigma));
    w[static_cast<std::size_t>(k)] = static_cast<float>(value);
    // Weights off the centre count twice, for k and -k.
    sum += k == 0 ? value : 2.0 * value;
  }
  for (float& v : w) v = static_cast<float>(v / sum);
  return w;
}

}  // namespace gpu
