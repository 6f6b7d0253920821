// The glyph case of f_main: a rectangle of one colour whose u follows x and v follows y,
// blended source-over. Columns are set up once per rectangle and tile, each atlas row is
// blended horizontally once, and pixels are blended eight at a time.
#include "gpu/soft/shaders/GlyphKernel.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // see F8 below

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "gpu/soft/shaders/KernelSupport.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gpu::soft {
namespace {

// Eight lanes: on the AVX2 path one register, on the baseline two; each lane computes exactly what
// the four-lane helpers of Simd.h compute. The helpers are private to this file and inlined into
// each path's copy of the kernel, so how such vectors pass between functions never matters (GCC
// warns about that to the end of the file).
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef std::uint16_t U16x8 __attribute__((vector_size(16)));
constexpr I8 lane8{0, 1, 2, 3, 4, 5, 6, 7};
constexpr U16x8 lane16{0, 1, 2, 3, 4, 5, 6, 7};
inline F8 splat8(float v) { return F8{v, v, v, v, v, v, v, v}; }
inline F8 load8(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline F8 channel8(I8 texels, int shift) {
  const F8 f = __builtin_convertvector((texels >> shift) & 255, F8);
  return f * simd::kInv255High + f * simd::kInv255Low;
}
// As simd::floatToUnorm: v > 0 ? v : 0 and then v < 1 ? v : 1 (maxps and minps), so NaN gives 0.
inline I8 toUnorm8(F8 v) {
  const F8 zero = splat8(0.0f), one = splat8(1.0f);
  const F8 low = v > zero ? v : zero;
  const F8 clamped = low < one ? low : one;
  return __builtin_convertvector(clamped * 255.0f + 0.5f, I8);
}
// Coverage in 1/65535 steps (the maps' values), and back as the blend's alpha times `scale`.
inline U16x8 toCoverage8(F8 c) {
  const F8 top = splat8(65535.0f);
  const F8 scaled = c * top;
  return __builtin_convertvector(__builtin_convertvector((scaled < top ? scaled : top) + 0.5f, I8), U16x8);
}
inline F8 fromCoverage8(U16x8 c, F8 scale) { return __builtin_convertvector(c, F8) * scale; }
inline bool allZero8(F8 v) {
  const I8 nonZero = v != 0.0f;
  std::int32_t any = 0;
  for (int i = 0; i < 8; ++i) any |= nonZero[i];
  return any == 0;
}

bool isGlyphRectangle(const DrawJob& draw, const Primitive& p) {
  if (p.kind != Primitive::Kind::Rectangle || draw.fragment != Program::FMain || !draw.blend.isSourceOver())
    return false;
  if (!dependsOnXOnly(p.planes[0]) || !dependsOnYOnly(p.planes[1])) return false;
  for (int n = 2; n < 6; ++n)
    if (p.planes[n].kind != Plane::Kind::Constant || !std::isfinite(p.planes[n].base)) return false;
  return true;
}

// The pixels [lo, hi) along one axis whose two texels reach [t0, t1], given that the texels a
// pixel reads move monotonically with it (clamped addressing): found by bisection on the same
// set-up the kernel makes.
template <class TexelsAt>
std::pair<int, int> reachAlong(int lo, int hi, int t0, int t1, TexelsAt texelsAt) {
  const Axis first = texelsAt(lo), last = texelsAt(hi - 1);
  const bool rising = std::min(first.first, first.second) <= std::min(last.first, last.second);
  auto before = [&](int i) {  // the pixel's texels lie before [t0, t1] in the direction of travel
    const Axis a = texelsAt(i);
    return rising ? std::max(a.first, a.second) < t0 : std::min(a.first, a.second) > t1;
  };
  auto after = [&](int i) {
    const Axis a = texelsAt(i);
    return rising ? std::min(a.first, a.second) > t1 : std::max(a.first, a.second) < t0;
  };
  // First pixel not before, and first pixel after, both monotone predicates.
  int a = lo, b = hi;
  while (a < b) {
    const int m = a + (b - a) / 2;
    if (before(m))
      a = m + 1;
    else
      b = m;
  }
  int c = a, d = hi;
  while (c < d) {
    const int m = c + (d - c) / 2;
    if (after(m))
      d = m;
    else
      c = m + 1;
  }
  return {a, c};
}

// Source-over in fixed point with one rounding, a pixel per 32-bit lane. The alpha a is A / 65535,
// taken as A' = A + (A >> 15) in 1/65536 (off from a by a small part of a itself); each channel is
// worked in 1/128 of a unorm step: the colour's s as S = s * 32640, alpha's own slot (a * a) as
// (A * 255 + 256) >> 9, the stored byte d as d << 7. Then
//   out = (65536 * ((d << 7) + 64) + A' * (S - (d << 7))) >> 23
// is d + a * (s - d) rounded half up, once; every value stays below 2^31. Its only departures
// from the float blend scale with a (S's rounding, A''s), not a rounding of their own: a pixel left
// a step from the float blend's and blended again ends at most a step from it, the step carried
// times 1 - a plus less than a. Two roundings (each product short of its value, then the sum)
// ended two steps off where a faint glyph came over another. The SSE2 and AVX2 copies run the
// same lane operations; other architectures have a scalar copy of them.
#if defined(__x86_64__)
inline __m128i mulLowSse2(__m128i a, __m128i b) {  // the low 32 bits of each lane's product
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
// Four pixels, their alphas A as 32-bit lanes; `s` holds S of bytes 0 to 2.
inline __m128i blendStepsSse2(__m128i d, __m128i a32, const __m128i s[3]) {
  const __m128i a = _mm_add_epi32(a32, _mm_srli_epi32(a32, 15));
  const __m128i half = _mm_set1_epi32(64 << 16), byte = _mm_set1_epi32(255);
  const __m128i sa = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(a32, 8), a32), _mm_set1_epi32(256)), 9);
  __m128i out = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i dk = k == 3 ? _mm_srli_epi32(d, 24) : _mm_and_si128(_mm_srli_epi32(d, 8 * k), byte);
    const __m128i diff = _mm_sub_epi32(k == 3 ? sa : s[k], _mm_slli_epi32(dk, 7));
    const __m128i n = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(dk, 23), half), mulLowSse2(a, diff));
    out = _mm_or_si128(out, _mm_slli_epi32(_mm_srli_epi32(n, 23), 8 * k));
  }
  return out;
}
inline __m128i blendFixedSse2(__m128i d, __m128 a, const __m128i s[3]) {
  return blendStepsSse2(d, _mm_cvtps_epi32(_mm_min_ps(_mm_mul_ps(a, _mm_set1_ps(65535.0f)), _mm_set1_ps(65535.0f))), s);
}

GLYPHFALL_AVX2_BEGIN
// A' (the alpha in 1/65536) and alpha's own slot, from the alphas A.
inline __m256i alphaAvx2(__m256i a32) { return _mm256_add_epi32(a32, _mm256_srli_epi32(a32, 15)); }
inline __m256i ownAlphaAvx2(__m256i a32) {
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(a32, 8), a32), _mm256_set1_epi32(256)),
                           9);
}
// Eight pixels, as the SSE2 copy's four.
inline __m256i blendStepsAvx2(__m256i d, __m256i a32, const __m256i s[3]) {
  const __m256i a = alphaAvx2(a32), sa = ownAlphaAvx2(a32);
  const __m256i half = _mm256_set1_epi32(64 << 16), byte = _mm256_set1_epi32(255);
  __m256i out = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    const __m256i dk = k == 3 ? _mm256_srli_epi32(d, 24) : _mm256_and_si256(_mm256_srli_epi32(d, 8 * k), byte);
    const __m256i diff = _mm256_sub_epi32(k == 3 ? sa : s[k], _mm256_slli_epi32(dk, 7));
    const __m256i n = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(dk, 23), half), _mm256_mullo_epi32(a, diff));
    out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_srli_epi32(n, 23), 8 * k));
  }
  return out;
}
inline __m256i blendFixedAvx2(__m256i d, __m256 a, const __m256i s[3]) {
  return blendStepsAvx2(
      d, _mm256_cvtps_epi32(_mm256_min_ps(_mm256_mul_ps(a, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(65535.0f))), s);
}
// Eight pixels that are all zero (the common case: a cleared scene), as blendStepsAvx2 gives
// them with d = 0 folded in: the same bits.
inline __m256i blendStepsOverZeroAvx2(__m256i a32, const __m256i s[3]) {
  const __m256i a = alphaAvx2(a32), sa = ownAlphaAvx2(a32);
  const __m256i half = _mm256_set1_epi32(64 << 16);
  __m256i out = _mm256_srli_epi32(_mm256_add_epi32(half, _mm256_mullo_epi32(a, s[0])), 23);
  for (int k = 1; k < 4; ++k) {
    const __m256i n = _mm256_add_epi32(half, _mm256_mullo_epi32(a, k == 3 ? sa : s[k]));
    out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_srli_epi32(n, 23), 8 * k));
  }
  return out;
}
inline __m256i blendStepsAnyAvx2(__m256i d, __m128i steps, const __m256i s[3]) {
  const __m256i a32 = _mm256_cvtepu16_epi32(steps);
  return _mm256_testz_si256(d, d) ? blendStepsOverZeroAvx2(a32, s) : blendStepsAvx2(d, a32, s);
}
// Eight pixels in place from eight coverage steps; steps of 0 keep their pixels' bytes.
inline void blendStepGroupAvx2(std::uint32_t* px, __m128i steps, const __m256i s[3]) {
  if (_mm_testz_si128(steps, steps)) return;
  __m256i* p = reinterpret_cast<__m256i*>(px);
  _mm256_storeu_si256(p, blendStepsAnyAvx2(_mm256_loadu_si256(p), steps, s));
}
// The same for the `lanes` (below eight) pixels at the tile's end: only those are read and written.
inline void blendStepPartAvx2(std::uint32_t* px, __m128i steps, int lanes, const __m256i s[3]) {
  if (_mm_testz_si128(steps, steps)) return;
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  int* p = reinterpret_cast<int*>(px);
  _mm256_maskstore_epi32(p, mask, blendStepsAnyAvx2(_mm256_maskload_epi32(p, mask), steps, s));
}
// The rows of a clip `n` pixels wide from a map of whole coverage steps, for a colour whose S
// are `colour`: whole groups straight from the map, and the last group in place with its lanes
// past the clip at step 0 where `room` lanes may be written, else only its own lanes.
inline void blendStepRowsAvx2(const std::uint16_t* map, std::size_t mapStride, std::uint8_t* row0,
                              std::size_t rowStride, int rows, int n, int room, const std::int32_t colour[3]) {
  const __m256i s[3] = {_mm256_set1_epi32(colour[0]), _mm256_set1_epi32(colour[1]), _mm256_set1_epi32(colour[2])};
  const int whole = n & ~7;
  const int tail = n - whole;
  const bool tailInPlace = tail > 0 && room - whole >= 8;
  const __m128i tailMask =
      _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(tail)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  for (int y = 0; y < rows; ++y) {
    const std::uint16_t* values = map + static_cast<std::size_t>(y) * mapStride;
    std::uint32_t* pixels = reinterpret_cast<std::uint32_t*>(row0 + static_cast<std::size_t>(y) * rowStride);
    for (int i = 0; i < whole; i += 8)
      blendStepGroupAvx2(pixels + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), s);
    if (tail == 0) continue;
    // The map's padding keeps the read inside it.
    const __m128i steps = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + whole)), tailMask);
    if (tailInPlace)
      blendStepGroupAvx2(pixels + whole, steps, s);
    else
      blendStepPartAvx2(pixels + whole, steps, tail, s);
  }
}
inline void blendFixedAvx2(std::uint32_t* px, const float* alphas, const std::int32_t colour[3]) {
  const __m256i s[3] = {_mm256_set1_epi32(colour[0]), _mm256_set1_epi32(colour[1]), _mm256_set1_epi32(colour[2])};
  __m256i* p = reinterpret_cast<__m256i*>(px);
  _mm256_storeu_si256(p, blendFixedAvx2(_mm256_loadu_si256(p), _mm256_load_ps(alphas), s));
}
GLYPHFALL_AVX2_END
#endif

// Source-over of one colour with eight alphas (lanes past `lanes` are 0) into pixels in place;
// pixels past the rectangle's last go through a copy, so only covered ones are read and written.
// Colours and alphas within [0, 1] blend in fixed point, others in floats.
struct BlendSink {
  F8 sr, sg, sb;
  int rs, bs;
  bool fixed;
  bool wide;
  std::int32_t colour[3];  // S of bytes 0 to 2 of a pixel

  // Calls blend(px) with eight pixels in place, or with a copy of the `lanes` there are.
  template <class Blend>
  static void inPlace(std::uint32_t* at, int lanes, Blend&& blend) {
    if (lanes == 8) {
      blend(at);
      return;
    }
    alignas(32) std::uint32_t part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(part, at, 4 * static_cast<std::size_t>(lanes));
    blend(part);
    std::memcpy(at, part, 4 * static_cast<std::size_t>(lanes));
  }
  void operator()(std::uint32_t* at, F8 a, int lanes) const {
    // Exact to skip: with alpha 0 (and a finite colour) a pixel keeps its stored value.
    if (allZero8(a)) return;
    inPlace(at, lanes, [&](std::uint32_t* px) {
      if (fixed)
        blendFixed(px, a);
      else
        blendFloat(px, a);
    });
  }
  // The same with the alphas as coverage steps, for a colour of alpha 1 in fixed point: there
  // the float route (steps times 1/65535, times 65535, rounded) gives each step back exactly.
  void steps(std::uint32_t* at, U16x8 a, int lanes) const {
    std::uint64_t words[2];
    std::memcpy(words, &a, sizeof words);
    if ((words[0] | words[1]) == 0) return;
    inPlace(at, lanes, [&](std::uint32_t* px) { blendSteps(px, a); });
  }
  // On the baseline only: the AVX2 path blends whole steps in blendStepRowsAvx2.
  void blendSteps(std::uint32_t* px, U16x8 a) const {
#if defined(__x86_64__)
    const __m128i s[3] = {_mm_set1_epi32(colour[0]), _mm_set1_epi32(colour[1]), _mm_set1_epi32(colour[2])};
    __m128i v;
    std::memcpy(&v, &a, sizeof v);
    const __m128i zero = _mm_setzero_si128();
    const __m128i a32[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
    for (int h = 0; h < 2; ++h) {
      __m128i* p = reinterpret_cast<__m128i*>(px + 4 * h);
      _mm_storeu_si128(p, blendStepsSse2(_mm_loadu_si128(p), a32[h], s));
    }
#else
    std::uint32_t alphas[8];
    for (int i = 0; i < 8; ++i) alphas[i] = a[i];
    blendScalar(px, alphas);
#endif
  }
  void blendFloat(std::uint32_t* px, F8 a) const {
    I8 d;
    std::memcpy(&d, px, sizeof d);
    const F8 keep = 1.0f - a;
    const I8 r = toUnorm8(sr * a + channel8(d, rs) * keep);
    const I8 g = toUnorm8(sg * a + channel8(d, 8) * keep);
    const I8 b = toUnorm8(sb * a + channel8(d, bs) * keep);
    const I8 al = toUnorm8(a * a + channel8(d, 24) * keep);
    const I8 out = (r << rs) | (g << 8) | (b << bs) | (al << 24);
    std::memcpy(px, &out, sizeof out);
  }
  void blendFixed(std::uint32_t* px, F8 a) const {
    alignas(32) float alphas[8];
    std::memcpy(alphas, &a, sizeof alphas);
#if defined(__x86_64__)
    if (wide) {
      blendFixedAvx2(px, alphas, colour);
      return;
    }
    const __m128i s[3] = {_mm_set1_epi32(colour[0]), _mm_set1_epi32(colour[1]), _mm_set1_epi32(colour[2])};
    for (int h = 0; h < 2; ++h) {
      __m128i* p = reinterpret_cast<__m128i*>(px + 4 * h);
      _mm_storeu_si128(p, blendFixedSse2(_mm_loadu_si128(p), _mm_load_ps(alphas + 4 * h), s));
    }
#else
    std::uint32_t steps[8];
    for (int i = 0; i < 8; ++i)
      steps[i] = static_cast<std::uint32_t>(std::nearbyint(std::min(alphas[i] * 65535.0f, 65535.0f)));
    blendScalar(px, steps);
#endif
  }
#if !defined(__x86_64__)
  void blendScalar(std::uint32_t* px, const std::uint32_t* steps) const {
    for (int i = 0; i < 8; ++i) {
      const std::uint32_t alpha = steps[i] + (steps[i] >> 15);
      const std::int32_t ownAlpha = static_cast<std::int32_t>((steps[i] * 255 + 256) >> 9);
      std::uint32_t out = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t d = (px[i] >> (8 * k)) & 255;
        const std::int32_t diff = (k == 3 ? ownAlpha : colour[k]) - static_cast<std::int32_t>(d << 7);
        const std::uint32_t n = (d << 23) + (64u << 16) + alpha * static_cast<std::uint32_t>(diff);
        out |= (n >> 23) << (8 * k);
      }
      px[i] = out;
    }
  }
#endif
};

BlendSink blendSink(const Primitive& p, const Image& target, bool wide) {
  BlendSink sink{splat8(p.planes[2].base),
                 splat8(p.planes[3].base),
                 splat8(p.planes[4].base),
                 8 * target.redOffset(),
                 8 * target.blueOffset(),
                 false,
                 false,
                 {0, 0, 0}};
  const float r = p.planes[2].base, g = p.planes[3].base, b = p.planes[4].base, alpha = p.planes[5].base;
  auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  sink.fixed = unit(r) && unit(g) && unit(b) && unit(alpha);
  sink.wide = wide;
  if (sink.fixed) {
    auto slot = [](float v) { return static_cast<std::int32_t>(std::lround(v * 32640.0f)); };
    sink.colour[target.redOffset()] = slot(r);
    sink.colour[1] = slot(g);
    sink.colour[target.blueOffset()] = slot(b);
  }
  return sink;
}

// The coverage of each pixel of the clip (the atlas sample's alpha), eight lanes at a time,
// handed to sink(y, i, c, lanes) for lanes i.. of row y; rows and lanes that sample only
// transparent texels are left out, as their coverage is exactly 0.
template <class Sink>
void glyphAlphas(const DrawJob& draw, const Primitive& p, const PixelRect& clip, Sink&& sink) {
  using namespace simd;
  const int alphaChannel = 3;
  SeparableSampler atlas(draw.textures[0], p.planes[0], p.planes[1], clip.x0, clip.x1, &alphaChannel, 1);
  const int n = clip.x1 - clip.x0;
  // With a coverage map, only pixels that read the atlas's non-zero texels are visited: every
  // other one samples alpha 0 and keeps its value.
  Axis rowAxes[kMaxRows];
  AlphaCoverage::Box box{0, 0, -1, -1};
  int groupBegin = 0, groupEnd = (n + 3) / 4;
  const AlphaCoverage* coverage = draw.textures[0].alphaCoverage;
  // Texel rows of each pixel row (byte offsets are rows times the stride).
  for (int y = clip.y0; y < clip.y1; ++y) rowAxes[y - clip.y0] = atlas.rowIndices(y);
  if (coverage) {
    int top = rowAxes[0].first, bottom = rowAxes[0].first;
    for (int y = 0; y < clip.y1 - clip.y0; ++y)
      top = std::min({top, rowAxes[y].first, rowAxes[y].second}),
      bottom = std::max({bottom, rowAxes[y].first, rowAxes[y].second});
    box = coverage->box(atlas.texelMin(), atlas.texelMax(), top, bottom);
    if (box.empty()) return;
    int live0 = n, live1 = -1;
    for (int i = 0; i < n; ++i)
      if (atlas.laneReads(i, box.x0, box.x1)) live0 = std::min(live0, i), live1 = i;
    if (live1 < 0) return;
    groupBegin = live0 / 4, groupEnd = live1 / 4 + 1;
    atlas.limitGroups(groupBegin, groupEnd);
  }
  for (int y = clip.y0; y < clip.y1; ++y) {
    const Axis& rowsOf = rowAxes[y - clip.y0];
    const int r0 = rowsOf.first, r1 = rowsOf.second;
    if (coverage && (r0 < box.y0 || r0 > box.y1) && (r1 < box.y0 || r1 > box.y1)) continue;
    const SeparableSampler::Rows rows = atlas.rows(rowsOf);
    const F8 wy = splat8(rows.weight), wyKeep = splat8(1.0f - rows.weight);
    const std::uint64_t groups = rows.upperGroups | rows.lowerGroups;
    if (groups == 0) continue;  // transparent all along: nothing changes
    // Eight lanes (two groups) at a time; a lane of a clear group has alpha 0, which keeps its
    // pixel's bytes exactly as skipping it would.
    for (int i = 4 * groupBegin; i < 4 * groupEnd; i += 8) {
      const int g = i / 4;
      const bool first = (groups >> g) & 1, second = g + 1 < 64 && ((groups >> (g + 1)) & 1);
      if (!first && !second) continue;
      // The same expression as combine().
      F8 a = load8(rows.upper[0] + i) * wyKeep + load8(rows.lower[0] + i) * wy;
      const int lanes = std::min(8, n - i);
      a = (lane8 < (second ? lanes : std::min(lanes, 4))) & (first || lane8 >= 4) ? a : 0.0f;
      sink(y, i, a, lanes);
    }
  }
}

// The colour's alpha per coverage step: the blend's alpha is a coverage value times it, whether
// the coverage comes from a map or straight from the atlas.
F8 alphaPerStep(const Primitive& p) { return splat8(p.planes[5].base * (1.0f / 65535.0f)); }

bool glyphRectangle(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target, bool wide) {
  if (!isGlyphRectangle(draw, p)) return false;
  const BlendSink blend = blendSink(p, target, wide);
  const F8 scale = alphaPerStep(p);
  glyphAlphas(draw, p, clip, [&](int y, int i, F8 c, int lanes) {
    blend(reinterpret_cast<std::uint32_t*>(target.row(y)) + clip.x0 + i, fromCoverage8(toCoverage8(c), scale), lanes);
  });
  return true;
}

void glyphAlphaMap(const DrawJob& draw, const Primitive& p, const PixelRect& reach, std::uint16_t* out) {
  const std::size_t width = static_cast<std::size_t>(reach.x1 - reach.x0);
  std::fill(out, out + width * static_cast<std::size_t>(reach.y1 - reach.y0) + kAlphaMapPadding, std::uint16_t{0});
  glyphAlphas(draw, p, reach, [&](int y, int i, F8 c, int lanes) {
    std::uint16_t* at = out + static_cast<std::size_t>(y - reach.y0) * width + static_cast<std::size_t>(i);
    const U16x8 steps = toCoverage8(c);
    if (lanes == 8)
      std::memcpy(at, &steps, sizeof steps);
    else
      for (int k = 0; k < lanes; ++k) at[k] = steps[k];
  });
}

void glyphFromMap(const Primitive& p, const GlyphAlphaMap& map, const PixelRect& clip, const Image& target,
                  int writableEnd, bool wide) {
  const BlendSink blend = blendSink(p, target, wide);
  const F8 scale = alphaPerStep(p);
  const int n = clip.x1 - clip.x0;
  const int room = std::min(writableEnd, target.width) - clip.x0;  // lanes from the clip's left that may be written
  const bool wholeSteps = blend.fixed && p.planes[5].base == 1.0f;
  const std::size_t mapOffset = static_cast<std::size_t>(clip.y0 - map.reach.y0) * static_cast<std::size_t>(map.width) +
                                static_cast<std::size_t>(clip.x0 - map.reach.x0);
#if defined(__x86_64__)
  if (wholeSteps && wide) {
    blendStepRowsAvx2(map.values + mapOffset, static_cast<std::size_t>(map.width),
                      target.row(clip.y0) + 4 * static_cast<std::size_t>(clip.x0), target.rowBytes, clip.y1 - clip.y0,
                      n, room, blend.colour);
    return;
  }
#endif
  for (int y = clip.y0; y < clip.y1; ++y) {
    const std::uint16_t* row =
        map.values + mapOffset + static_cast<std::size_t>(y - clip.y0) * static_cast<std::size_t>(map.width);
    std::uint32_t* pixels = reinterpret_cast<std::uint32_t*>(target.row(y)) + clip.x0;
    for (int i = 0; i < n; i += 8) {
      const int lanes = std::min(8, n - i);
      const int written = room - i >= 8 ? 8 : lanes;  // alpha 0 keeps the bytes of lanes past the clip
      U16x8 steps;
      std::memcpy(&steps, row + i, sizeof steps);  // the map's padding keeps the read inside it
      if (wholeSteps) {
        blend.steps(pixels + i, lane16 < static_cast<std::uint16_t>(lanes) ? steps : U16x8{}, written);
      } else {
        const F8 a = fromCoverage8(steps, scale);
        blend(pixels + i, lane8 < lanes ? a : 0.0f, written);
      }
    }
  }
}

}  // namespace

PixelRect glyphReach(const DrawJob& draw, const Primitive& p) {
  const SampledImage& atlas = draw.textures[0];
  const AlphaCoverage* coverage = atlas.alphaCoverage;
  if (!isGlyphRectangle(draw, p) || !coverage || p.bounds.empty() ||
      atlas.mode.sAddress != SamplerAddressMode::ClampToEdge || atlas.mode.tAddress != SamplerAddressMode::ClampToEdge)
    return p.bounds;
  const Plane &u = p.planes[0], &v = p.planes[1];
  // Finite planes give texel positions that move monotonically with the pixel.
  for (float f : {u.base, u.dx, u.ox, v.base, v.dy, v.oy})
    if (!std::isfinite(f)) return p.bounds;
  const SamplerMinMagFilter filter = chooseFilter(atlas, u, v);
  // As the kernel sets each pixel's texels up: columns from u at the pixel centre, rows from v.
  auto column = [&](int x) {
    const Axis a = atlas.axisX(u.at(centre(x), 0.0f), filter);
    return Axis{a.first / 4, a.second / 4, a.weight};
  };
  auto row = [&](int y) {
    return setUpAxis(v.at(0.0f, centre(y)), atlas.image.height, 1, filter, atlas.mode.tAddress);
  };
  const Axis c0 = column(p.bounds.x0), c1 = column(p.bounds.x1 - 1), r0 = row(p.bounds.y0), r1 = row(p.bounds.y1 - 1);
  const AlphaCoverage::Box box = coverage->box(
      std::min({c0.first, c0.second, c1.first, c1.second}), std::max({c0.first, c0.second, c1.first, c1.second}),
      std::min({r0.first, r0.second, r1.first, r1.second}), std::max({r0.first, r0.second, r1.first, r1.second}));
  if (box.empty()) return PixelRect{p.bounds.x0, p.bounds.y0, p.bounds.x0, p.bounds.y0};
  const auto [x0, x1] = reachAlong(p.bounds.x0, p.bounds.x1, box.x0, box.x1, column);
  const auto [y0, y1] = reachAlong(p.bounds.y0, p.bounds.y1, box.y0, box.y1, row);
  if (x0 >= x1 || y0 >= y1) return PixelRect{p.bounds.x0, p.bounds.y0, p.bounds.x0, p.bounds.y0};
  return PixelRect{x0, y0, x1, y1};
}

bool shadeGlyphRectangle(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  return simd::dispatch([&](bool wide) { return glyphRectangle(draw, p, clip, target, wide); });
}

bool alphaMapFits(const DrawJob& draw, const Primitive& p, const PixelRect& reach) {
  return isGlyphRectangle(draw, p) && !reach.empty() && reach.x1 - reach.x0 <= kMaxSpan &&
         reach.y1 - reach.y0 <= kMaxRows;
}

void computeGlyphAlphaMap(const DrawJob& draw, const Primitive& p, const PixelRect& reach, std::uint16_t* out) {
  simd::dispatch([&](bool) { glyphAlphaMap(draw, p, reach, out); });
}

void shadeGlyphFromAlphaMap(const Primitive& p, const GlyphAlphaMap& map, const PixelRect& clip, const Image& target,
                            int writableEnd) {
  simd::dispatch([&](bool wide) { glyphFromMap(p, map, clip, target, writableEnd, wide); });
}

}  // namespace gpu::soft
