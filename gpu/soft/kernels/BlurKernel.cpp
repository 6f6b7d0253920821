#include "gpu/soft/kernels/BlurKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"

namespace gpu::soft {
namespace {
using namespace simd;

// ---- The fixed-point kernel -------------------------------------------------------------------
//
// A channel byte b enters as b << 7 (so two of them sum within 16 bits) and every sum is
// floor(v * w / 65536) per tap with the weights w in 1/65536 summing to exactly 65536: a flat image
// stays flat, zero stays zero. Each of a pass's r + 1 products (the two taps at distance k are
// added before their one product) truncates by less than one unit of 1/128 step; the output adds
// back r + 1 units, half the two passes' worst loss, before rounding to bytes. With the
// quantisation of the weights that keeps it within half a step of the float sums up to
// kMaxFixedRadius, so the bytes are within one step of the float kernel's.
constexpr int kFractionBits = 7;
// Lanes of the widest vector; the weights are stored repeated this many times.
constexpr int kMaxLanes = 16;
// Vectors summed side by side, sharing each weight and row address.
constexpr int kGroup = 4;
// The most a worker's ring of horizontally blurred rows takes.
constexpr int kRingBytes = 32768;
// How far ahead of the horizontal pass its source rows are fetched.
constexpr int kPrefetchRows = 4;

struct FixedJob {
  const Image* source;
  const Image* destination;
  int radius;
  bool clampEdges;
  bool swap;                     // red and blue trade places between the two formats
  int stripTexels;               // columns blurred together
  int stride;                    // 16-bit values per ring row: a strip's, rounded up to whole groups
  int ringRows;                  // rows kept: all the vertical pass reads at once
  const std::uint16_t* weights;  // weight k repeated kMaxLanes times at k * kMaxLanes
  const std::uint16_t* zeros;    // stride zeros, the rows beyond the edges in the Zero mode
};

}  // namespace

// The rows on the SSE2 baseline (or plain code elsewhere), eight channels per vector...
namespace blur_baseline {
namespace {
using V = U16x8;
using Bytes = U8x8;
#define BLUR_AVX2 0
#include "BlurKernel.inc"  // beside this file: private to it, so not among the exported headers
}  // namespace
}  // namespace blur_baseline

// ...and on AVX2, sixteen.
#if defined(__x86_64__)
GLYPHFALL_AVX2_BEGIN
namespace blur_avx2 {
namespace {
using V = U16x16;
using Bytes = U8x16;
#undef BLUR_AVX2
#define BLUR_AVX2 1
#include "BlurKernel.inc"  // beside this file: private to it, so not among the exported headers
}  // namespace
}  // namespace blur_avx2
GLYPHFALL_AVX2_END
#endif
#undef BLUR_AVX2

namespace {
// ---- The float kernel -------------------------------------------------------------------------

constexpr int kRowsPerTask = 8;

// A texel's four channels in memory order, as floats.
inline F4 texel(const std::uint8_t* p) { return unormToFloat(I4{p[0], p[1], p[2], p[3]}); }

}  // namespace

void BlurExecutor::run(WorkerPool& workers, const Image& src, const Image& dst, const std::vector<float>& weights,
                       EdgeMode edge) {
  if (!src.valid() || !dst.valid() || src.width != dst.width || src.height != dst.height || weights.empty()) return;
  const int r = static_cast<int>(weights.size()) - 1;
  // In place, a band or strip would read source rows its neighbours have already overwritten;
  // the float kernel's whole intermediate image has no such overlap.
  const bool inPlace = src.data == dst.data;
  if (!reference_ && !inPlace && r <= kMaxFixedRadius && fixedWeights(weights))
    runFixed(workers, src, dst, r, edge);
  else
    runFloat(workers, src, dst, weights, edge);
}

bool BlurExecutor::fixedWeights(const std::vector<float>& weights) {
  const std::size_t taps = weights.size();
  fixed_.resize(taps * kMaxLanes);
  long rest = 0;
  for (std::size_t k = taps - 1; k >= 1; --k) {
    const long w = std::lround(static_cast<double>(weights[k]) * 65536.0);
    if (w < 0 || w > 32767) return false;
    rest += 2 * w;
    std::fill_n(fixed_.begin() + static_cast<std::ptrdiff_t>(k * kMaxLanes), kMaxLanes, static_cast<std::uint16_t>(w));
  }
  // The centre takes what makes the sum one; 65535 when that is all of it (a copy, which the
  // output's correction then makes exact).
  const long centre = std::min(65536L - rest, 65535L);
  if (centre < 0 ||
      std::abs(static_cast<double>(centre) - static_cast<double>(weights[0]) * 65536.0) > static_cast<double>(taps))
    return false;
  std::fill_n(fixed_.begin(), kMaxLanes, static_cast<std::uint16_t>(centre));
  return true;
}

void BlurExecutor::runFixed(WorkerPool& workers, const Image& src, const Image& dst, int r, EdgeMode edge) {
  const int width = src.width, height = src.height;
  // Strips of equal width whose ring of rows fits the first-level cache: at 5K (radius 14) a
  // ring of whole rows would not even stay in the second.
  constexpr int kGroupValues = kGroup * kMaxLanes;
  const int ringRowsWanted = std::min(2 * r + 1, height);
  const int maxStripValues = std::max(kGroupValues, kRingBytes / (2 * ringRowsWanted) / kGroupValues * kGroupValues);
  const int strips = (4 * width + maxStripValues - 1) / maxStripValues;
  const int stripTexels = std::min(width, ((width + strips - 1) / strips + 15) / 16 * 16);
  const int stride = (4 * stripTexels + kGroupValues - 1) / kGroupValues * kGroupValues;
  FixedJob job{.source = &src,
               .destination = &dst,
               .radius = r,
               .clampEdges = edge == EdgeMode::Clamp,
               .swap = src.bgra != dst.bgra,
               .stripTexels = stripTexels,
               .stride = stride,
               .ringRows = ringRowsWanted,
               .weights = fixed_.data(),
               .zeros = nullptr};
  zeros_.assign(static_cast<std::size_t>(stride), 0);
  job.zeros = zeros_.data();
  // One band per worker, none so thin that re-blurring the 2r rows it shares with its neighbours
  // adds more than a quarter to its horizontal pass (an eighth to the whole).
  const int minRows = std::max(16, 8 * r);
  const int bands = std::clamp(static_cast<int>(workers.threads()), 1, std::max(1, height / minRows));
  if (scratch_.size() < workers.threads()) scratch_.resize(workers.threads());
  const std::size_t paddedValues = static_cast<std::size_t>(stride + 8 * r + kMaxLanes);
  const std::size_t ringValues = static_cast<std::size_t>(job.ringRows) * static_cast<std::size_t>(stride);
  auto band = [&](int index, unsigned worker) {
    Scratch& s = scratch_[worker];
    if (s.padded.size() < paddedValues) s.padded.resize(paddedValues);
    if (s.ring.size() < ringValues) s.ring.resize(ringValues);
    const int y0 = static_cast<int>(static_cast<long>(index) * height / bands);
    const int y1 = static_cast<int>(static_cast<long>(index + 1) * height / bands);
    simd::dispatch([&]([[maybe_unused]] bool wide) {
#if defined(__x86_64__)
      if (wide) return blur_avx2::blurBand(job, y0, y1, s.padded.data(), s.ring.data());
#endif
      blur_baseline::blurBand(job, y0, y1, s.padded.data(), s.ring.data());
    });
  };
  workers.run(bands, IndexTask(band));
}

// Each output texel is w0 * centre + sum over k of wk * (left k + right k), its four channels in
// one vector; reads outside take the edge texel (Clamp) or zero.
void BlurExecutor::runFloat(WorkerPool& workers, const Image& src, const Image& dst, const std::vector<float>& weights,
                            EdgeMode edge) {
  const int width = src.width, height = src.height;
  const int r = static_cast<int>(weights.size()) - 1;
  const auto rowTexels = static_cast<std::size_t>(width);
  horizontal_.resize(rowTexels * static_cast<std::size_t>(height));
  const int tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
  const bool clampEdges = edge == EdgeMode::Clamp;
  splatted_.resize(weights.size());
  for (std::size_t k = 0; k < weights.size(); ++k) splatted_[k] = splat(weights[k]);
  const F4* w = splatted_.data();
  // One line of scratch per task, kept for the next run.
  if (lines_.size() < static_cast<std::size_t>(tasks)) lines_.resize(static_cast<std::size_t>(tasks));
  for (int t = 0; t < tasks; ++t) lines_[static_cast<std::size_t>(t)].resize(static_cast<std::size_t>(width + 2 * r));

  auto horizontalRows = [&](int task) {
    // The row with r texels of edge or zero on each side.
    std::vector<F4>& line = lines_[static_cast<std::size_t>(task)];
    for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
      const std::uint8_t* in = src.row(y);
      for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x + r)] = texel(in + 4 * x);
      const F4 left = clampEdges ? line[static_cast<std::size_t>(r)] : splat(0.0f);
      const F4 right = clampEdges ? line[static_cast<std::size_t>(r + width - 1)] : splat(0.0f);
      for (int k = 0; k < r; ++k)
        line[static_cast<std::size_t>(k)] = left, line[static_cast<std::size_t>(r + width + k)] = right;
      F4* out = horizontal_.data() + rowTexels * static_cast<std::size_t>(y);
      for (int x = 0; x < width; ++x) {
        const F4* c = line.data() + x + r;
        F4 acc = w[0] * c[0];
        for (int k = 1; k <= r; ++k) acc += w[k] * (c[-k] + c[k]);
        out[x] = acc;
      }
    }
  };
  auto horizontalRowsOnPath = [&](int task) { simd::dispatch([&](bool) { horizontalRows(task); }); };
  workers.run(tasks, IndexTask(horizontalRowsOnPath));

  // Output in the destination's byte order: red and blue trade places between the two formats.
  const bool swap = src.bgra != dst.bgra;
  auto verticalRows = [&](int task) {
    F4* acc = lines_[static_cast<std::size_t>(task)].data();  // width <= the line's length
    auto rowAt = [&](int j) -> const F4* {
      if (j < 0 || j >= height) {
        if (!clampEdges) return nullptr;
        j = j < 0 ? 0 : height - 1;
      }
      return horizontal_.data() + rowTexels * static_cast<std::size_t>(j);
    };
    for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
      std::uint8_t* out = dst.row(y);
      const F4* centreRow = rowAt(y);
      for (int x = 0; x < width; ++x) acc[x] = w[0] * centreRow[x];
      for (int k = 1; k <= r; ++k) {
        const F4 wk = w[k];
        const F4 *up = rowAt(y - k), *down = rowAt(y + k);
        if (up && down) {
          for (int x = 0; x < width; ++x) acc[x] += wk * (up[x] + down[x]);
        } else if (up || down) {  // u + 0 is u: the missing side adds nothing
          const F4* one = up ? up : down;
          for (int x = 0; x < width; ++x) acc[x] += wk * one[x];
        }
      }
      for (int x = 0; x < width; ++x) {
        I4 bytes = floatToUnorm(acc[x]);
        if (swap) bytes = __builtin_shuffle(bytes, I4{2, 1, 0, 3});
        std::uint8_t* p = out + 4 * x;
        for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(bytes[c]);
      }
    }
  };
  auto verticalRowsOnPath = [&](int task) { simd::dispatch([&](bool) { verticalRows(task); }); };
  workers.run(tasks, IndexTask(verticalRowsOnPath));
}

}  // namespace gpu::soft
