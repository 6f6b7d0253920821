#include "render/gpu/soft/exec/BlurKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/gpu/soft/pixel/Simd.h"
#include "render/gpu/soft/pixel/SimdPath.h"

// 32-byte vectors pass between functions inlined into the AVX2 copy; the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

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

typedef std::uint16_t U16x8 __attribute__((vector_size(16)));
typedef std::uint16_t U16x16 __attribute__((vector_size(32)));
typedef std::uint8_t U8x8 __attribute__((vector_size(8)));
typedef std::uint8_t U8x16 __attribute__((vector_size(16)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));
typedef short I16x8 __attribute__((vector_size(16)));
typedef short I16x16 __attribute__((vector_size(32)));
typedef char I8x16 __attribute__((vector_size(16)));

// The byte vector with as many lanes as V.
template <class V>
struct BytesOf;
template <>
struct BytesOf<U16x8> {
  using Type = U8x8;
};
template <>
struct BytesOf<U16x16> {
  using Type = U8x16;
};

// (a * b) >> 16, lane by lane.
inline U16x8 mulHigh(U16x8 a, U16x8 b) {
#ifdef __SSE2__
  return reinterpret_cast<U16x8>(__builtin_ia32_pmulhuw128(reinterpret_cast<I16x8>(a), reinterpret_cast<I16x8>(b)));
#else
  return __builtin_convertvector((__builtin_convertvector(a, U32x8) * __builtin_convertvector(b, U32x8)) >> 16, U16x8);
#endif
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] inline U16x16 mulHigh(U16x16 a, U16x16 b) {
  return reinterpret_cast<U16x16>(__builtin_ia32_pmulhuw256(reinterpret_cast<I16x16>(a), reinterpret_cast<I16x16>(b)));
}
#endif

// Bytes to 16-bit lanes.
inline U16x8 widen(U8x8 b) { return __builtin_convertvector(b, U16x8); }
#if defined(__x86_64__)
[[gnu::target("avx2")]] inline U16x16 widen(U8x16 b) {
  return reinterpret_cast<U16x16>(__builtin_ia32_pmovzxbw256(reinterpret_cast<I8x16>(b)));
}
#endif

// Red and blue trade places in every texel.
inline U16x8 swapRedBlue(U16x8 v) { return __builtin_shuffle(v, U16x8{2, 1, 0, 3, 6, 5, 4, 7}); }
inline U16x16 swapRedBlue(U16x16 v) {
  return __builtin_shuffle(v, U16x16{2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15});
}

template <class V>
inline V loadV(const std::uint16_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
inline void storeV(std::uint16_t* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

struct FixedJob {
  const Image* source;
  const Image* destination;
  int radius;
  bool clampEdges;
  bool swap;                   // red and blue trade places between the two formats
  int stripTexels;             // columns blurred together
  int stride;                  // 16-bit values per ring row: a strip's, rounded up to whole groups
  int ringRows;                // rows kept: all the vertical pass reads at once
  const std::uint16_t* weights;  // weight k repeated kMaxLanes times at k * kMaxLanes
  const std::uint16_t* zeros;    // stride zeros, the rows beyond the edges in the Zero mode
};

// Texels x0 .. x1 - 1 of source row y blurred horizontally into `out`, by way of `padded`: those
// texels in the destination's channel order with r more on each side, edge or zero beyond the row.
template <class V>
inline void horizontalRow(const FixedJob& job, int y, int x0, int x1, std::uint16_t* padded, std::uint16_t* out) {
  constexpr int kLanes = static_cast<int>(sizeof(V) / 2);
  using Bytes = typename BytesOf<V>::Type;
  const int r = job.radius, width = job.source->width;
  const int first = std::max(0, x0 - r), end = std::min(width, x1 + r);  // texels read inside the row
  const int values = 4 * (end - first);
  const std::uint8_t* in = job.source->row(y) + 4 * first;
  std::uint16_t* inside = padded + 4 * (first - (x0 - r));
  int i = 0;
  auto widened = [&] {
    Bytes b;
    std::memcpy(&b, in + i, sizeof b);
    return widen(b) << kFractionBits;
  };
  if (job.swap)
    for (; i + kLanes <= values; i += kLanes) storeV(inside + i, swapRedBlue(widened()));
  else
    for (; i + kLanes <= values; i += kLanes) storeV(inside + i, widened());
  for (; i < values; ++i) {
    const int channel = i & 3;
    const int from = job.swap && channel != 1 && channel != 3 ? i + 2 - 2 * channel : i;
    inside[i] = static_cast<std::uint16_t>(in[from] << kFractionBits);
  }
  for (std::uint16_t* p = padded; p < inside; ++p) *p = job.clampEdges ? inside[(p - padded) & 3] : 0;
  for (std::uint16_t *p = inside + values, *last = padded + 4 * (x1 - x0 + 2 * r); p < last; ++p)
    *p = job.clampEdges ? inside[values - 4 + ((p - inside) & 3)] : 0;
  const std::uint16_t* w = job.weights;
  const std::uint16_t* row = padded + 4 * r;
  for (int e = 0; e < 4 * (x1 - x0); e += kGroup * kLanes) {
    const std::uint16_t* c = row + e;
    V acc[kGroup];
    const V centre = loadV<V>(w);
    for (int g = 0; g < kGroup; ++g) acc[g] = mulHigh(loadV<V>(c + g * kLanes), centre);
    for (int k = 1; k <= r; ++k) {
      const V wk = loadV<V>(w + k * kMaxLanes);
      for (int g = 0; g < kGroup; ++g)
        acc[g] += mulHigh(loadV<V>(c + g * kLanes - 4 * k) + loadV<V>(c + g * kLanes + 4 * k), wk);
    }
    for (int g = 0; g < kGroup; ++g) storeV(out + e + g * kLanes, acc[g]);
  }
}

// `values` bytes of a destination row from the horizontal rows y - r .. y + r (`rows`, edge or
// zero rows beyond).
template <class V>
inline void verticalRow(const FixedJob& job, const std::uint16_t* const* rows, int values, std::uint8_t* out) {
  constexpr int kLanes = static_cast<int>(sizeof(V) / 2);
  using Bytes = typename BytesOf<V>::Type;
  const int r = job.radius;
  const std::uint16_t* w = job.weights;
  const std::uint16_t* centre = rows[r];
  const V rounding = V{} + static_cast<std::uint16_t>((1 << (kFractionBits - 1)) + r + 1);
  for (int e = 0; e < values; e += kGroup * kLanes) {
    V acc[kGroup];
    const V w0 = loadV<V>(w);
    for (int g = 0; g < kGroup; ++g) acc[g] = mulHigh(loadV<V>(centre + e + g * kLanes), w0);
    for (int k = 1; k <= r; ++k) {
      const V wk = loadV<V>(w + k * kMaxLanes);
      const std::uint16_t *up = rows[r - k] + e, *down = rows[r + k] + e;
      for (int g = 0; g < kGroup; ++g) acc[g] += mulHigh(loadV<V>(up + g * kLanes) + loadV<V>(down + g * kLanes), wk);
    }
    for (int g = 0; g < kGroup; ++g) {
      const Bytes bytes = __builtin_convertvector((acc[g] + rounding) >> kFractionBits, Bytes);
      const int at = e + g * kLanes;
      if (at + kLanes <= values) std::memcpy(out + at, &bytes, sizeof bytes);
      else
        for (int i = at; i < values; ++i) out[i] = bytes[i - at];
    }
  }
}

// Destination rows y0 .. y1 - 1, a strip of columns at a time (so that the ring stays in the
// first-level cache), each source row they read blurred horizontally once per strip into the
// ring, where row j lives in slot j % ringRows until row j + ringRows replaces it.
template <class V>
void blurBand(const FixedJob& job, int y0, int y1, std::uint16_t* padded, std::uint16_t* ring) {
  const int r = job.radius, width = job.source->width, height = job.source->height;
  auto slot = [&](int j) { return ring + static_cast<std::size_t>(j % job.ringRows) * static_cast<std::size_t>(job.stride); };
  const std::uint16_t* rows[2 * BlurExecutor::kMaxFixedRadius + 1];
  for (int x0 = 0; x0 < width; x0 += job.stripTexels) {
    const int x1 = std::min(width, x0 + job.stripTexels);
    int next = std::max(0, y0 - r);
    for (int y = y0; y < y1; ++y) {
      for (; next <= std::min(height - 1, y + r); ++next) horizontalRow<V>(job, next, x0, x1, padded, slot(next));
      for (int k = -r; k <= r; ++k) {
        const int j = y + k;
        rows[k + r] = j >= 0 && j < height ? slot(j) : !job.clampEdges ? job.zeros : slot(j < 0 ? 0 : height - 1);
      }
      verticalRow<V>(job, rows, 4 * (x1 - x0), job.destination->row(y) + 4 * x0);
    }
  }
}

// ---- The float kernel -------------------------------------------------------------------------

constexpr int kRowsPerTask = 8;

// A texel's four channels in memory order, as floats.
inline F4 texel(const std::uint8_t* p) { return unormToFloat(I4{p[0], p[1], p[2], p[3]}); }

}  // namespace

void BlurExecutor::run(WorkerPool& workers, const Image& src, const Image& dst, const std::vector<float>& weights,
                       EdgeMode edge) {
  if (!src.valid() || !dst.valid() || src.width != dst.width || src.height != dst.height || weights.empty()) return;
  const int r = static_cast<int>(weights.size()) - 1;
  if (!reference_ && r <= kMaxFixedRadius && fixedWeights(weights)) runFixed(workers, src, dst, r, edge);
  else runFloat(workers, src, dst, weights, edge);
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
  if (centre < 0 || std::abs(static_cast<double>(centre) - static_cast<double>(weights[0]) * 65536.0) > static_cast<double>(taps))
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
  // would outweigh its own.
  const int minRows = std::max(8, 4 * r);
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
#if defined(__x86_64__)
    if (activePath() == Path::Avx2) {
      auto wide = [&] { blurBand<U16x16>(job, y0, y1, s.padded.data(), s.ring.data()); };
      runAvx2(wide);
      return;
    }
#endif
    auto narrow = [&] { blurBand<U16x8>(job, y0, y1, s.padded.data(), s.ring.data()); };
    runBaseline(narrow);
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
      for (int k = 0; k < r; ++k) line[static_cast<std::size_t>(k)] = left, line[static_cast<std::size_t>(r + width + k)] = right;
      F4* out = horizontal_.data() + rowTexels * static_cast<std::size_t>(y);
      for (int x = 0; x < width; ++x) {
        const F4* c = line.data() + x + r;
        F4 acc = w[0] * c[0];
        for (int k = 1; k <= r; ++k) acc += w[k] * (c[-k] + c[k]);
        out[x] = acc;
      }
    }
  };
  auto horizontalRowsOnPath = [&](int task) { simd::dispatch([&] { horizontalRows(task); }); };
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
  auto verticalRowsOnPath = [&](int task) { simd::dispatch([&] { verticalRows(task); }); };
  workers.run(tasks, IndexTask(verticalRowsOnPath));
}

}  // namespace gpu::soft
