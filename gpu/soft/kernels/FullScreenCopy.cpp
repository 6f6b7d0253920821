// FullScreenPass's f_copy: the downsample of the scene into the bloom chain, whole or in blocks.
#include <algorithm>
#include <cstring>

#include "gpu/soft/kernels/FullScreenPass.h"
#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "gpu/soft/shaders/KernelSupport.h"
#include "gpu/soft/shaders/Programs.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gpu::soft {
namespace {

using simd::U16x8;
using simd::U8x8;
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));

// One row of the downsample: each pixel blends texels of the two rows by its column's axis.
struct CopyRow {
  const std::uint8_t* top;
  const std::uint8_t* bottom;
  std::uint8_t* out;
  const Axis* columns;
  const float* weights;  // each column's weight four times
  int width;             // pixels before this one are shaded (the row's, or a run's end)
  float weight;          // of the bottom row
};

// A downsample to exactly a quarter of the size samples each pixel between texels 4x + 1 and
// 4x + 2 of rows 4y + 1 and 4y + 2, all four weights 1/2: the pixel is the mean of those four
// texels, here (sum + 2) / 4 in integers. That is the float kernel's byte for every four bytes
// (all 2^32 were compared: its rounding errors never cross a half step). Pixels [x0, x1), two
// at a time.
inline void quarterRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int x0, int x1) {
  auto pair = [&](int x) {  // texels 4x + 1 and 4x + 2 of both rows, channels summed by texel
    U8x8 t, b;
    std::memcpy(&t, top + 16 * static_cast<std::size_t>(x) + 4, sizeof t);
    std::memcpy(&b, bottom + 16 * static_cast<std::size_t>(x) + 4, sizeof b);
    return __builtin_convertvector(t, U16x8) + __builtin_convertvector(b, U16x8);
  };
  auto means = [](U16x8 a, U16x8 b) {  // the pixels of a and b, each texel's sums added
    const U16x8 sum = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
                      __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    return __builtin_convertvector((sum + 2) >> 2, U8x8);
  };
  int x = x0;
  for (; x + 2 <= x1; x += 2) {
    const U8x8 bytes = means(pair(x), pair(x + 1));
    std::memcpy(out + 4 * static_cast<std::size_t>(x), &bytes, sizeof bytes);
  }
  if (x < x1) {
    const U16x8 a = pair(x);
    const U8x8 bytes = means(a, a);
    std::memcpy(out + 4 * static_cast<std::size_t>(x), &bytes, 4);
  }
}

namespace baseline {
// combine() of all four channels of two pixels at once, each lane the same float expression of
// the same set-ups (no fused operations), so the copy is exact. Pixels from x0 on.
inline void copyRow(const CopyRow& row, int x0) {
  // Texel a's channels in lanes 0-3, texel b's in lanes 4-7, as unorm floats. (Wide vectors go
  // by reference: the baseline build has no registers to pass them in.)
  auto texels = [](F8& f, const std::uint8_t* a, const std::uint8_t* b) {
    U8x8 bytes;
    std::memcpy(&bytes, a, 4);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&bytes) + 4, b, 4);
    f = __builtin_convertvector(__builtin_convertvector(__builtin_convertvector(bytes, U16x8), I8), F8);
    f = f * simd::kInv255High + f * simd::kInv255Low;
  };
  const F8 zero{}, one = zero + 1.0f;
  const F8 wy = zero + row.weight, keepY = zero + (1.0f - row.weight);
  for (int x = x0; x < row.width; x += 2) {
    // A last pixel of an odd row goes with itself.
    const int x1 = std::min(x + 1, row.width - 1);
    const Axis &c0 = row.columns[x], &c1 = row.columns[x1];
    F8 wx;
    std::memcpy(&wx, row.weights + 4 * static_cast<std::size_t>(x), sizeof wx);
    const F8 keepX = one - wx;
    F8 t0, t1, b0, b1;
    texels(t0, row.top + c0.first, row.top + c1.first);
    texels(t1, row.top + c0.second, row.top + c1.second);
    texels(b0, row.bottom + c0.first, row.bottom + c1.first);
    texels(b1, row.bottom + c0.second, row.bottom + c1.second);
    const F8 upper = t0 * keepX + t1 * wx, lower = b0 * keepX + b1 * wx;
    F8 v = upper * keepY + lower * wy + kCopyTieBias;
    v = v > zero ? v : zero;  // maxps and minps: a NaN yields the bound, as floatToUnorm
    v = v < one ? v : one;
    const U8x8 bytes =
        __builtin_convertvector(__builtin_convertvector(__builtin_convertvector(v * 255.0f + 0.5f, I8), U16x8), U8x8);
    std::memcpy(row.out + 4 * static_cast<std::size_t>(x), &bytes, x1 > x ? 8 : 4);
  }
}

}  // namespace baseline

#if defined(__x86_64__)
// The same arithmetic on 256-bit vectors, compiled for AVX2 and run only where the CPU has it.
GLYPHFALL_AVX2_BEGIN
namespace avx2 {
// The downsample's arithmetic of baseline::copyRow, operation for operation. (Functions, not
// lambdas: the instruction-set pragma reaches functions only.)
inline __m256 copyTexels(const std::uint8_t* a, const std::uint8_t* b) {
  std::int32_t wa, wb;
  std::memcpy(&wa, a, 4);
  std::memcpy(&wb, b, 4);
  const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(wa), wb, 1)));
  return _mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(simd::kInv255High)),
                       _mm256_mul_ps(f, _mm256_set1_ps(simd::kInv255Low)));
}
// Pixels x and x + 1 as eight unorm values.
inline __m256i copyPair(const CopyRow& row, int x, __m256 keepY, __m256 wy) {
  const Axis &c0 = row.columns[x], &c1 = row.columns[x + 1];
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 wx = _mm256_loadu_ps(row.weights + 4 * static_cast<std::size_t>(x));
  const __m256 keepX = _mm256_sub_ps(one, wx);
  const __m256 upper = _mm256_add_ps(_mm256_mul_ps(copyTexels(row.top + c0.first, row.top + c1.first), keepX),
                                     _mm256_mul_ps(copyTexels(row.top + c0.second, row.top + c1.second), wx));
  const __m256 lower = _mm256_add_ps(_mm256_mul_ps(copyTexels(row.bottom + c0.first, row.bottom + c1.first), keepX),
                                     _mm256_mul_ps(copyTexels(row.bottom + c0.second, row.bottom + c1.second), wx));
  __m256 v =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(upper, keepY), _mm256_mul_ps(lower, wy)), _mm256_set1_ps(kCopyTieBias));
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), one);
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}
// Four pixels' sums of four texels from pixel x on (rows `top` and `bottom`), as the 16-bit
// channels of pixels x, x + 2 | x + 1, x + 3. Each 32-byte load holds two pixels' four texels, one
// pixel per 128-bit half; the shuffles put texels 1 and 2 of a half, channel by channel side by
// side, into its low or its high eight bytes, where a multiply-add of bytes by ones sums each pair.
inline __m256i quarterSums(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t x) {
  const __m256i low = _mm256_setr_epi8(4, 8, 5, 9, 6, 10, 7, 11, -1, -1, -1, -1, -1, -1, -1, -1, 4, 8, 5, 9, 6, 10, 7,
                                       11, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i high = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 8, 5, 9, 6, 10, 7, 11, -1, -1, -1, -1, -1,
                                        -1, -1, -1, 4, 8, 5, 9, 6, 10, 7, 11);
  const __m256i ones = _mm256_set1_epi8(1);
  const auto* t = reinterpret_cast<const __m256i*>(top + 16 * x);
  const auto* b = reinterpret_cast<const __m256i*>(bottom + 16 * x);
  const __m256i tt = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(t), low),
                                     _mm256_shuffle_epi8(_mm256_loadu_si256(t + 1), high));
  const __m256i bb = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(b), low),
                                     _mm256_shuffle_epi8(_mm256_loadu_si256(b + 1), high));
  return _mm256_add_epi16(_mm256_maddubs_epi16(tt, ones), _mm256_maddubs_epi16(bb, ones));
}
// quarterRow's means, eight pixels at a time while eight remain; returns where it stopped.
inline int quarterRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, int x0, int x1) {
  const __m256i two = _mm256_set1_epi16(2), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = x0;
  for (; x + 8 <= x1; x += 8) {
    const auto at = static_cast<std::size_t>(x);
    const __m256i first = _mm256_srli_epi16(_mm256_add_epi16(quarterSums(top, bottom, at), two), 2);
    const __m256i second = _mm256_srli_epi16(_mm256_add_epi16(quarterSums(top, bottom, at + 4), two), 2);
    // Bytes of pixels x, x+2, x+4, x+6 | x+1, x+3, x+5, x+7, put in order.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * at), bytes);
  }
  return x;
}

// Whole groups of four pixels; returns where it stopped.
// Pixels x0.. in fours while four remain; returns where it stopped.
inline int copyRow(const CopyRow& row, int x0) {
  const __m256 wy = _mm256_set1_ps(row.weight), keepY = _mm256_set1_ps(1.0f - row.weight);
  int x = x0;
  for (; x + 4 <= row.width; x += 4) {
    // The pack works within 128-bit halves; the permute puts pixels x, x+1 then x+2, x+3 in order.
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(copyPair(row, x, keepY, wy), copyPair(row, x + 2, keepY, wy)), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.out + 4 * static_cast<std::size_t>(x)), bytes);
  }
  return x;
}
}  // namespace avx2
GLYPHFALL_AVX2_END
#endif

// Rows of the downsample per task: its target is a sixteenth of the scene.
constexpr int kCopyRows = 16;
}  // namespace

bool FullScreenPass::prepareCopy(const Image& target, const DrawJob& draw, const SourceChanges* changes) {
  if (draw.vertex != Program::VPost || draw.first != 0 || draw.count != 3 || draw.blend.enabled) return false;
  const SampledImage& source = draw.textures[0];
  if (!source.image.valid() || source.image.bgra != target.bgra) return false;
  const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
  const Primitive p = setUpTriangle(runVPost(0, w, h), runVPost(1, w, h), runVPost(2, w, h), 2);
  const Plane &pu = p.planes[0], &pv = p.planes[1];
  if (p.kind != Primitive::Kind::Triangle || !dependsOnXOnly(pu) || !dependsOnYOnly(pv)) return false;
  const SamplerMinMagFilter filter = chooseFilter(source, pu, pv);
  copyColumns_.resize(static_cast<std::size_t>(target.width));
  copyWeights_.assign(4 * static_cast<std::size_t>(target.width + 1), 0.0f);
  for (int x = 0; x < target.width; ++x) {
    const Axis a = source.axisX(pu.at(centre(x), 0.0f), filter);
    copyColumns_[static_cast<std::size_t>(x)] = a;
    // The last pixel of an odd row is shaded twice, so its weight is repeated.
    for (std::size_t k = 0; k < 4; ++k) copyWeights_[4 * static_cast<std::size_t>(x) + k] = a.weight;
  }
  if (target.width % 2)
    for (std::size_t k = 0; k < 4; ++k)
      copyWeights_[4 * static_cast<std::size_t>(target.width) + k] = copyColumns_.back().weight;
  copyRows_.resize(static_cast<std::size_t>(target.height));
  for (int y = 0; y < target.height; ++y)
    copyRows_[static_cast<std::size_t>(y)] = source.axisY(pv.at(0.0f, centre(y)), filter);
  // The axes say it all: weights of 1/2 come only from the linear filter, and texels the address
  // mode moved (beyond the source's edge) would not be 4x + 1 and 4x + 2.
  const auto rowBytes = static_cast<std::int32_t>(source.image.rowBytes);
  fourToOne_ = true;
  quarter_ = true;
  for (int x = 0; x < target.width && fourToOne_; ++x) {
    const Axis& a = copyColumns_[static_cast<std::size_t>(x)];
    fourToOne_ = a.first == 4 * (4 * x + 1) && a.second == 4 * (4 * x + 2);
    quarter_ = quarter_ && a.weight == 0.5f;
  }
  for (int y = 0; y < target.height && fourToOne_; ++y) {
    const Axis& a = copyRows_[static_cast<std::size_t>(y)];
    fourToOne_ = a.first == (4 * y + 1) * rowBytes && a.second == (4 * y + 2) * rowBytes;
    quarter_ = quarter_ && a.weight == 0.5f;
  }
  quarter_ = quarter_ && fourToOne_;
  if (changes && changes->cells) {
    // Columns move monotonically with the pixel, so the pixels reading a cell column are a run.
    cellPixels_.assign(static_cast<std::size_t>(changes->cellsX), {target.width, 0});
    for (int x = 0; x < target.width; ++x) {
      const Axis& a = copyColumns_[static_cast<std::size_t>(x)];
      for (const std::int32_t texel : {a.first / 4, a.second / 4}) {
        auto& run = cellPixels_[static_cast<std::size_t>(std::min(texel / changes->cellSize, changes->cellsX - 1))];
        run = {std::min(run.first, x), std::max(run.second, x + 1)};
      }
    }
  }
  return true;
}

bool FullScreenPass::copy(WorkerPool& workers, const Image& target, const DrawJob& draw, const SourceChanges* changes) {
  if (!prepareCopy(target, draw, changes)) return false;
  if (changes && !changes->cells) return true;  // nothing changed
  auto task = [&](int index, unsigned) {
    simd::dispatch([&](bool wide) {
      copyRows(target, draw, index * kCopyRows, std::min(target.height, (index + 1) * kCopyRows), changes, 0,
               target.width, wide);
    });
  };
  workers.run((target.height + kCopyRows - 1) / kCopyRows, IndexTask(task));
  return true;
}

void FullScreenPass::copyBlock(const Image& target, const DrawJob& draw, const PixelRect& block,
                               const SourceChanges* changes) const {
  simd::dispatch([&](bool wide) { copyRows(target, draw, block.y0, block.y1, changes, block.x0, block.x1, wide); });
}

// combine() of all four channels of two pixels at once, each lane the same float expression of
// the same set-ups (no fused operations), so the copy is exact. A pixel's bytes do not depend on
// the run it is shaded in.
void FullScreenPass::copySpan(const Image& target, const DrawJob& draw, int y, int x0, int x1,
                              [[maybe_unused]] bool wide) const {
  const std::uint8_t* data = draw.textures[0].image.data;
  const Axis& a = copyRows_[static_cast<std::size_t>(y)];
  CopyRow row{data + a.first, data + a.second, target.row(y), copyColumns_.data(), copyWeights_.data(), x1, a.weight};
  if (quarter_) {
#if defined(__x86_64__)
    if (wide) x0 = avx2::quarterRow(row.top, row.bottom, row.out, x0, x1);
#endif
    return quarterRow(row.top, row.bottom, row.out, x0, x1);
  }
#if defined(__x86_64__)
  if (wide) x0 = avx2::copyRow(row, x0);
#endif
  baseline::copyRow(row, x0);
}

void FullScreenPass::copyRows(const Image& target, const DrawJob& draw, int y0, int y1, const SourceChanges* changes,
                              int x0, int x1, bool wide) const {
  const std::size_t rowBytes = draw.textures[0].image.rowBytes;
  // The first cell column pixel x0 reads (columns move monotonically with the pixel).
  int firstCell = 0;
  if (changes && x0 > 0) {
    const Axis& c = copyColumns_[static_cast<std::size_t>(x0)];
    firstCell = std::min(std::min(c.first, c.second) / 4 / changes->cellSize, changes->cellsX - 1);
  }
  for (int y = y0; y < y1; ++y) {
    const Axis& a = copyRows_[static_cast<std::size_t>(y)];
    if (!changes) {
      copySpan(target, draw, y, x0, x1, wide);
      continue;
    }
    // The cells of the two source rows this row reads; runs of changed ones, merged.
    const auto cellRow = [&](std::int32_t offset) {
      const int r = static_cast<int>(static_cast<std::size_t>(offset) / rowBytes) / changes->cellSize;
      return changes->cells +
             static_cast<std::size_t>(std::min(r, changes->cellsY - 1)) * static_cast<std::size_t>(changes->cellsX);
    };
    const std::uint8_t *top = cellRow(a.first), *bottom = cellRow(a.second);
    int runBegin = 0, runEnd = 0;
    for (int cx = firstCell; cx < changes->cellsX; ++cx) {
      const auto [read, readEnd] = cellPixels_[static_cast<std::size_t>(cx)];
      if (read >= readEnd) continue;  // no pixel reads it
      if (read >= x1) break;
      const int first = std::max(read, x0), end = std::min(readEnd, x1);
      if (!(top[cx] | bottom[cx]) || first >= end) continue;
      if (first > runEnd) {
        if (runEnd > runBegin) copySpan(target, draw, y, runBegin, runEnd, wide);
        runBegin = first;
      }
      runEnd = std::max(runEnd, end);
    }
    if (runEnd > runBegin) copySpan(target, draw, y, runBegin, runEnd, wide);
  }
}

}  // namespace gpu::soft
