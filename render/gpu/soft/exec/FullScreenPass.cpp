#include "render/gpu/soft/exec/FullScreenPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/gpu/soft/shaders/KernelSupport.h"
#include "render/gpu/soft/shaders/Programs.h"
#include "render/gpu/soft/pixel/Simd.h"
#include "render/gpu/soft/pixel/SimdPath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gpu::soft {
namespace {

// Rows per band: each bloom row is blended horizontally once per band that reads it.
constexpr int kBandRows = 32;

// Values are in 1/64 of a unorm step: a scene byte b is b << 6, and 4.0 (65535) is the ceiling a
// sum may reach before the factor; bloom up to 3 keeps the sum of scene and bloom below it.
constexpr int kFractionBits = 6;
constexpr float kMaxBloom = 3.0f;

using simd::I16x8;
using simd::I8x16;
using simd::U16x8;
using simd::U32x8;
using simd::U8x16;
using simd::U8x8;
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));

inline U16x8 load16(const std::uint16_t* p) {
  U16x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline U16x8 bytesToU16(const std::uint8_t* p) {
  U8x8 b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, U16x8);
}
// (a * b) >> 16, lane by lane.
inline U16x8 mulHigh(U16x8 a, U16x8 b) {
#ifdef __SSE2__
  return reinterpret_cast<U16x8>(__builtin_ia32_pmulhuw128(reinterpret_cast<I16x8>(a), reinterpret_cast<I16x8>(b)));
#else
  return __builtin_convertvector((__builtin_convertvector(a, U32x8) * __builtin_convertvector(b, U32x8)) >> 16, U16x8);
#endif
}
inline U16x8 addSaturated(U16x8 a, U16x8 b) {
#ifdef __SSE2__
  return reinterpret_cast<U16x8>(__builtin_ia32_paddusw128(reinterpret_cast<I16x8>(a), reinterpret_cast<I16x8>(b)));
#else
  const U16x8 sum = a + b;
  return sum < a ? U16x8{} - 1 : sum;
#endif
}
// Sixteen values, each at most 255 after saturation, as bytes.
inline U8x16 packBytes(U16x8 lo, U16x8 hi) {
#ifdef __SSE2__
  return reinterpret_cast<U8x16>(__builtin_ia32_packuswb128(reinterpret_cast<I16x8>(lo), reinterpret_cast<I16x8>(hi)));
#else
  const U16x8 top = U16x8{} + 255;
  lo = lo > top ? top : lo;
  hi = hi > top ? top : hi;
  const U8x8 a = __builtin_convertvector(lo, U8x8), b = __builtin_convertvector(hi, U8x8);
  U8x16 out;
  std::memcpy(&out, &a, 8);
  std::memcpy(reinterpret_cast<std::uint8_t*>(&out) + 8, &b, 8);
  return out;
#endif
}
inline std::uint16_t toFixedWeight(float w, float one) {
  return static_cast<std::uint16_t>(std::clamp(w * one + 0.5f, 0.0f, 65535.0f));
}
// The texel the sample at coordinate t falls on, when its bilinear weights are all but 0 and 1.
bool directTexel(const Axis& a, std::int32_t stride, std::int32_t expected) {
  const bool second = a.weight >= 0.5f;
  const float off = second ? 1.0f - a.weight : a.weight;
  return off <= kMaxDirectWeightError && (second ? a.second : a.first) == expected * stride;
}

inline U16x8 subSaturated(U16x8 a, U16x8 b) {
#ifdef __SSE2__
  return reinterpret_cast<U16x8>(__builtin_ia32_psubusw128(reinterpret_cast<I16x8>(a), reinterpret_cast<I16x8>(b)));
#else
  return a > b ? a - b : U16x8{};
#endif
}

// One row of the post pass as the lane kernels see it. Values are channels, four per pixel.
constexpr int kCrtNone = 0, kCrtPerRow = 1, kCrtPerPixel = 2;
struct PostRow {
  const std::uint8_t* scene;
  std::uint8_t* out;
  std::size_t values;
  const std::uint16_t* upper;  // the two bloom rows blended horizontally, or null without bloom
  const std::uint16_t* lower;
  std::uint16_t keepY, takeY;  // their vertical weights, 65536 = 1
  int crt;
  std::uint16_t factor;  // scanline times flicker, 65536 = 1
  const std::uint16_t* vignetteX;  // per value: 1 - the vignette's x term, 65536 = 1
  std::uint16_t vignetteY;         // the vignette's y term
};

const U8x16 kOpaque = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// One row of the downsample: each pixel blends texels of the two rows by its column's axis.
struct CopyRow {
  const std::uint8_t* top;
  const std::uint8_t* bottom;
  std::uint8_t* out;
  const Axis* columns;
  const float* weights;  // each column's weight four times
  int width;  // pixels before this one are shaded (the row's, or a run's end)
  float weight;  // of the bottom row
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
    const U16x8 sum = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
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
    const U8x8 bytes = __builtin_convertvector(__builtin_convertvector(__builtin_convertvector(v * 255.0f + 0.5f, I8), U16x8), U8x8);
    std::memcpy(row.out + 4 * static_cast<std::size_t>(x), &bytes, x1 > x ? 8 : 4);
  }
}

typedef U16x8 V;
constexpr std::size_t kLanes = 8;
inline V widen(const std::uint8_t* p) { return bytesToU16(p); }
inline V addSat(V a, V b) { return addSaturated(a, b); }
inline V subSat(V a, V b) { return subSaturated(a, b); }
inline void storeOpaque(std::uint8_t* out, V lo, V hi) {
  const U8x16 bytes = packBytes(lo, hi) | kOpaque;
  std::memcpy(out, &bytes, sizeof bytes);
}
inline void storeSum(std::uint8_t* out, const std::uint8_t* scene, V lo, V hi) {
  U8x16 s;
  std::memcpy(&s, scene, sizeof s);
  const U8x16 b = packBytes(lo, hi);
#ifdef __SSE2__
  const U8x16 sum = reinterpret_cast<U8x16>(__builtin_ia32_paddusb128(reinterpret_cast<I8x16>(s), reinterpret_cast<I8x16>(b)));
#else
  const U8x16 wrapped = s + b;
  const U8x16 sum = wrapped < s ? U8x16{} - 1 : wrapped;
#endif
  const U8x16 bytes = sum | kOpaque;
  std::memcpy(out, &bytes, sizeof bytes);
}
#include "FullScreenPassRows.inc"  // private to this file, beside it
// Groups [g0, g1) of four pixels from texels g-1..g+2 of the bloom row: two pixels per vector.
inline void expandGroups(const std::uint8_t* row, std::uint16_t* out, const std::uint16_t* first,
                         const std::uint16_t* second, int g0, int g1) {
  for (std::size_t g = static_cast<std::size_t>(g0); g < static_cast<std::size_t>(g1); ++g) {
    for (std::size_t half = 0; half < 2; ++half) {
      const V t = widen(row + 4 * (g - 1 + half)) << 8;  // texels g-1+half and g+half
      const V a = __builtin_shuffle(t, V{0, 1, 2, 3, 0, 1, 2, 3}), b = __builtin_shuffle(t, V{4, 5, 6, 7, 4, 5, 6, 7});
      const std::size_t i = 16 * g + 8 * half;
      const V sum = mulHigh(a, load16(first + i)) + mulHigh(b, load16(second + i));
      std::memcpy(out + i, &sum, sizeof sum);
    }
  }
}
}  // namespace baseline

#if defined(__x86_64__)
// The same arithmetic on 256-bit vectors, compiled for AVX2 and run only where the CPU has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
typedef std::uint16_t V __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 16;
inline V widen(const std::uint8_t* p) {
  return reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
inline V mulHigh(V a, V b) { return reinterpret_cast<V>(_mm256_mulhi_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b))); }
inline V addSat(V a, V b) { return reinterpret_cast<V>(_mm256_adds_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b))); }
inline V subSat(V a, V b) { return reinterpret_cast<V>(_mm256_subs_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b))); }
// The picture is written once and read next by whatever shows it, not by this frame: stores that
// bypass the cache spare reading each line before writing it (paired frames: 6 to 9 % less CPU
// on all threads at 4K and 5K, where the picture outgrows the cache; the same at 1080p). Ordered
// by the fence each band ends with.
inline void put(std::uint8_t* out, __m256i v) {
  if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
}
inline void storeOpaque(std::uint8_t* out, V lo, V hi) {
  // The pack works within 128-bit halves; the permute puts the four quarters back in order.
  const __m256i packed = _mm256_packus_epi16(reinterpret_cast<__m256i>(lo), reinterpret_cast<__m256i>(hi));
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  put(out, _mm256_or_si256(_mm256_permute4x64_epi64(packed, 0xD8), opaque));
}
inline void storeSum(std::uint8_t* out, const std::uint8_t* scene, V lo, V hi) {
  const __m256i packed = _mm256_packus_epi16(reinterpret_cast<__m256i>(lo), reinterpret_cast<__m256i>(hi));
  const __m256i bloom = _mm256_permute4x64_epi64(packed, 0xD8);
  const __m256i sum = _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scene)), bloom);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  put(out, _mm256_or_si256(sum, opaque));
}
#include "FullScreenPassRows.inc"  // private to this file, beside it
// Groups [g0, g1) of four pixels from texels g-1..g+2 of the bloom row: one group per vector.
inline void expandGroups(const std::uint8_t* row, std::uint16_t* out, const std::uint16_t* first,
                         const std::uint16_t* second, int g0, int g1) {
  for (std::size_t g = static_cast<std::size_t>(g0); g < static_cast<std::size_t>(g1); ++g) {
    const __m256i t = reinterpret_cast<__m256i>(widen(row + 4 * (g - 1)) << 8);
    const V a = reinterpret_cast<V>(_mm256_permute4x64_epi64(t, 0x50));  // texels g-1, g-1, g, g
    const V b = reinterpret_cast<V>(_mm256_permute4x64_epi64(t, 0xA5));  // texels g, g, g+1, g+1
    V wa, wb;
    std::memcpy(&wa, first + 16 * g, sizeof wa);
    std::memcpy(&wb, second + 16 * g, sizeof wb);
    const V sum = mulHigh(a, wa) + mulHigh(b, wb);
    std::memcpy(out + 16 * g, &sum, sizeof sum);
  }
}
// The downsample's arithmetic of baseline::copyRow, operation for operation. (Functions, not
// lambdas: the instruction-set pragma reaches functions only.)
inline __m256 copyTexels(const std::uint8_t* a, const std::uint8_t* b) {
  std::int32_t wa, wb;
  std::memcpy(&wa, a, 4);
  std::memcpy(&wb, b, 4);
  const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(wa), wb, 1)));
  return _mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(simd::kInv255High)), _mm256_mul_ps(f, _mm256_set1_ps(simd::kInv255Low)));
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
  __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(upper, keepY), _mm256_mul_ps(lower, wy)),
                           _mm256_set1_ps(kCopyTieBias));
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), one);
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}
// Whole groups of four pixels; returns where it stopped.
// Pixels x0.. in fours while four remain; returns where it stopped.
inline int copyRow(const CopyRow& row, int x0) {
  const __m256 wy = _mm256_set1_ps(row.weight), keepY = _mm256_set1_ps(1.0f - row.weight);
  int x = x0;
  for (; x + 4 <= row.width; x += 4) {
    // The pack works within 128-bit halves; the permute puts pixels x, x+1 then x+2, x+3 in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(copyPair(row, x, keepY, wy), copyPair(row, x + 2, keepY, wy)), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.out + 4 * static_cast<std::size_t>(x)), bytes);
  }
  return x;
}
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace

FullScreenPass::Column FullScreenPass::column(std::int32_t texel, std::uint16_t first, std::uint16_t second) {
  Column c{};
  c.texel = texel;
  for (int i = 0; i < 4; ++i) c.weights[i] = first, c.weights[4 + i] = second;
  return c;
}

// A worker's two most recent bloom rows blended horizontally, in its scratch.
struct FullScreenPass::Band {
  std::int32_t cachedRow[2] = {-1, -1};
  std::uint16_t* expanded[2];
};

bool FullScreenPass::setUp(const Image& target, const DrawJob& draw) {
  if (draw.fragment != Program::FPost || draw.vertex != Program::VPost || draw.first != 0 || draw.count != 3 ||
      draw.blend.enabled)
    return false;
  const PostU& u = draw.uniforms;
  const SampledImage& scene = draw.textures[0];
  if (!scene.image.valid() || scene.image.width != target.width || scene.image.height != target.height ||
      scene.image.bgra != target.bgra)
    return false;
  for (float value : {u.bloom, u.scan, u.vignette, u.flicker, u.time, u.res[1]})
    if (!std::isfinite(value)) return false;
  if (u.bloom > kMaxBloom || u.scan > 1.0f || u.flicker > 1.0f) return false;
  const bool bloom = u.bloom > 0.0f;
  const SampledImage& bloomTex = draw.textures[1];
  if (bloom && (!bloomTex.image.valid() || bloomTex.image.bgra != target.bgra || bloomTex.image.width < 2)) return false;

  // What follows depends on the sizes, samplers and bloom amount only: kept while they stay.
  const Layout layout{target.width,      target.height,     scene.image.rowBytes,  scene.mode,
                      bloom ? bloomTex.mode : SamplerMode{}, bloom ? bloomTex.image.width : 0,
                      bloom ? bloomTex.image.height : 0,     bloom ? u.bloom : 0.0f};
  if (!layout_ || !(*layout_ == layout)) {
    layout_ = layout;
    laidOut_ = layOut(target, draw);
  }
  if (!laidOut_) return false;
  if (u.vignette > 0.0f && (vignetteWidth_ != target.width || vignette_ != u.vignette)) {
    // 1 - the vignette's x term per value, which depends on the size and the vignette only.
    vignetteWidth_ = target.width, vignette_ = u.vignette;
    vignetteX_.resize(4 * static_cast<std::size_t>(target.width));
    for (int x = 0; x < target.width; ++x) {
      const float dx = pu_.at(centre(x), 0.0f) - 0.5f;
      const std::uint16_t f = toFixedWeight(1.0f - u.vignette * (dx * dx) * 2.2f, 65536.0f);
      for (std::size_t k = 0; k < 4; ++k) vignetteX_[4 * static_cast<std::size_t>(x) + k] = f;
    }
  }
  return true;
}

bool FullScreenPass::Layout::operator==(const Layout& o) const {
  auto same = [](const SamplerMode& a, const SamplerMode& b) {
    return a.minFilter == b.minFilter && a.magFilter == b.magFilter && a.sAddress == b.sAddress && a.tAddress == b.tAddress;
  };
  return width == o.width && height == o.height && sceneRowBytes == o.sceneRowBytes && same(sceneMode, o.sceneMode) &&
         same(bloomMode, o.bloomMode) && bloomWidth == o.bloomWidth && bloomHeight == o.bloomHeight && bloom == o.bloom;
}

bool FullScreenPass::layOut(const Image& target, const DrawJob& draw) {
  const PostU& u = draw.uniforms;
  const SampledImage& scene = draw.textures[0];
  const bool bloom = u.bloom > 0.0f;
  const SampledImage& bloomTex = draw.textures[1];
  const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
  const Primitive p = setUpTriangle(runVPost(0, w, h), runVPost(1, w, h), runVPost(2, w, h), 2);
  const Plane &pu = p.planes[0], &pv = p.planes[1];
  if (p.kind != Primitive::Kind::Triangle || !dependsOnXOnly(pu) || !dependsOnYOnly(pv)) return false;

  const SamplerMinMagFilter sceneFilter = chooseFilter(scene, pu, pv);
  for (int x = 0; x < target.width; ++x)
    if (!directTexel(scene.axisX(pu.at(centre(x), 0.0f), sceneFilter), 4, x)) return false;
  const auto sceneStride = static_cast<std::int32_t>(scene.image.rowBytes);
  for (int y = 0; y < target.height; ++y)
    if (!directTexel(scene.axisY(pv.at(0.0f, centre(y)), sceneFilter), sceneStride, y)) return false;

  pu_ = pu, pv_ = pv;
  vignetteWidth_ = 0;  // the columns' u may have moved
  bloomColumns_.clear();
  if (bloom) {
    const SamplerMinMagFilter filter = chooseFilter(bloomTex, pu, pv);
    bloomFilter_ = filter;
    const int last = bloomTex.image.width - 1;
    const float one = u.bloom * 16384.0f;
    bloomColumns_.resize(static_cast<std::size_t>(target.width));
    for (int x = 0; x < target.width; ++x) {
      const Axis a = bloomTex.axisX(pu.at(centre(x), 0.0f), filter);
      const int first = a.first / 4, second = a.second / 4;
      Column& c = bloomColumns_[static_cast<std::size_t>(x)];
      // Two neighbouring texels are read as one pair; a clamped sample reads one texel of a pair.
      if (second == first + 1) {
        c = column(4 * first, toFixedWeight(1.0f - a.weight, one), toFixedWeight(a.weight, one));
      } else if (second == first) {
        const std::uint16_t all = toFixedWeight(1.0f, one);
        c = first < last ? column(4 * first, all, 0) : column(4 * (first - 1), 0, all);
      } else {
        return false;  // a wrapping address mode
      }
    }
    // Groups of four pixels 4g..4g+3 that read texels g-1, g (the first two) and g, g+1 (the
    // last two), as a bloom texture of a quarter of the width gives away from the edges: they are
    // blended from one load of texels g-1..g+2. The weights go per value, alpha's 0.
    const std::size_t values = 4 * static_cast<std::size_t>(target.width);
    bloomFirst_.assign(values, 0), bloomSecond_.assign(values, 0);
    for (std::size_t x = 0; x < static_cast<std::size_t>(target.width); ++x)
      for (std::size_t k = 0; k < 3; ++k)
        bloomFirst_[4 * x + k] = bloomColumns_[x].weights[0], bloomSecond_[4 * x + k] = bloomColumns_[x].weights[4];
    auto periodic = [&](int g) {
      if (g < 1 || g + 2 > last || 4 * g + 4 > target.width) return false;
      for (int j = 0; j < 4; ++j)
        if (bloomColumns_[static_cast<std::size_t>(4 * g + j)].texel != 4 * (g - 1 + (j >= 2))) return false;
      return true;
    };
    int g = 0;
    while (4 * g < target.width && !periodic(g)) ++g;
    periodicBegin_ = g;
    while (periodic(g)) ++g;
    periodicEnd_ = g;
  }
  return true;
}

namespace {

// Values of a row from `done` on, as a row of their own.
PostRow rest(const PostRow& row, std::size_t done) {
  PostRow r = row;
  r.scene += done, r.out += done, r.values -= done;
  if (r.upper) r.upper += done, r.lower += done;
  if (r.vignetteX) r.vignetteX += done;
  return r;
}

// The last values of a row, fewer than a group: shaded from padded copies.
void shadeTail(const PostRow& row) {
  constexpr std::size_t kGroup = 2 * baseline::kLanes;
  alignas(16) std::uint8_t scene[kGroup] = {}, out[kGroup];
  alignas(16) std::uint16_t upper[kGroup] = {}, lower[kGroup] = {}, vignetteX[kGroup] = {};
  const std::size_t n = row.values;
  std::memcpy(scene, row.scene, n);
  PostRow padded = row;
  padded.scene = scene, padded.out = out, padded.values = kGroup;
  if (row.upper) {
    std::memcpy(upper, row.upper, 2 * n);
    std::memcpy(lower, row.lower, 2 * n);
    padded.upper = upper, padded.lower = lower;
  }
  if (row.vignetteX) {
    std::memcpy(vignetteX, row.vignetteX, 2 * n);
    padded.vignetteX = vignetteX;
  }
  baseline::shadeRowAnyMode(padded);
  std::memcpy(row.out, out, n);
}

}  // namespace

void FullScreenPass::runBand(Band& band, const Image& target, const DrawJob& draw, int y0, int y1) const {
  const PostU& u = draw.uniforms;
  const Image& scene = draw.textures[0].image;
  const SampledImage& bloomTex = draw.textures[1];
  const bool bloom = u.bloom > 0.0f;
  const int width = target.width;
  const std::size_t rowValues = 4 * static_cast<std::size_t>(width);
#if defined(__x86_64__)
  const bool wide = simd::activePath() == simd::Path::Avx2;
#endif

  float flicker = 1.0f;
  if (u.flicker > 0.0f) {
    const float s = std::sin(u.time * 12.9898f) * 43758.5453f;
    flicker = 1.0f - u.flicker * std::fmin(s - std::floor(s), 0x1.fffffep-1f);
  }
  const bool crt = u.scan > 0.0f || u.vignette > 0.0f || u.flicker > 0.0f;

  // Horizontal blend of bloom row r into 16-bit values in the scene's channel order; alpha 0.
  auto expand = [&](std::int32_t r) -> const std::uint16_t* {
    for (int s = 0; s < 2; ++s)
      if (band.cachedRow[s] == r) return band.expanded[s];
    return nullptr;
  };
  auto fetch = [&](std::int32_t r, std::int32_t keep) -> const std::uint16_t* {
    if (const std::uint16_t* e = expand(r)) return e;
    const int s = band.cachedRow[0] == keep ? 1 : 0;
    band.cachedRow[s] = r;
    std::uint16_t* out = band.expanded[s];
    const std::uint8_t* row = bloomTex.image.row(r);
#if defined(__x86_64__)
    if (wide) avx2::expandGroups(row, out, bloomFirst_.data(), bloomSecond_.data(), periodicBegin_, periodicEnd_);
    else
#endif
      baseline::expandGroups(row, out, bloomFirst_.data(), bloomSecond_.data(), periodicBegin_, periodicEnd_);
    // The pixels beside those groups, one at a time.
    const U16x8 alphaClear = {0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0};
    auto pixels = [&](int x0, int x1) {
      for (int x = x0; x < x1; ++x) {
        const Column& c = bloomColumns_[static_cast<std::size_t>(x)];
        // Both texels at once: bytes << 8 times the weights' high half is byte * weight / 256.
        const U16x8 texels = bytesToU16(row + c.texel) << 8;
        const U16x8 m = mulHigh(texels, load16(c.weights)) & alphaClear;
        const U16x8 sum = m + __builtin_shuffle(m, U16x8{4, 5, 6, 7, 0, 1, 2, 3});
        std::memcpy(out + 4 * static_cast<std::size_t>(x), &sum, 8);
      }
    };
    pixels(0, std::min(width, 4 * periodicBegin_));
    pixels(std::max(4 * periodicBegin_, 4 * periodicEnd_), width);
    return out;
  };

  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* in = scene.row(y);
    std::uint8_t* out = target.row(y);
    if (!bloom && !crt) {
      // The copy: the scene made opaque.
      for (int x = 0; x < width; ++x) {
        std::uint32_t t;
        std::memcpy(&t, in + 4 * static_cast<std::size_t>(x), 4);
        t |= 0xFF000000u;
        std::memcpy(out + 4 * static_cast<std::size_t>(x), &t, 4);
      }
      continue;
    }
    const float v = pv_.at(0.0f, centre(y));
    PostRow row{in, out, rowValues, nullptr, nullptr, 0, 0, kCrtNone, 65535, nullptr, 0};
    if (bloom) {
      const Axis a = setUpAxis(v, bloomTex.image.height, 1, bloomFilter_, bloomTex.mode.tAddress);
      row.upper = fetch(a.first, a.second);
      row.lower = fetch(a.second, a.first);
      row.keepY = toFixedWeight(1.0f - a.weight, 65536.0f);
      row.takeY = toFixedWeight(a.weight, 65536.0f);
    }
    // The CRT factors of the row: scanline and flicker for all of it, the vignette per pixel as
    // its x term (per column, kept between frames) less its y term.
    if (crt) {
      float scan = 1.0f;
      if (u.scan > 0.0f) scan = 1.0f - u.scan * (1.0f - (0.5f + 0.5f * std::cos(v * u.res[1] * 2.0f)));
      row.factor = toFixedWeight(scan * flicker, 65536.0f);
      row.crt = kCrtPerRow;
      if (u.vignette > 0.0f) {
        const float dy = v - 0.5f;
        row.crt = kCrtPerPixel;
        row.vignetteX = vignetteX_.data();
        row.vignetteY = toFixedWeight(u.vignette * (dy * dy) * 2.2f, 65536.0f);
      }
    }
    std::size_t done = 0;
#if defined(__x86_64__)
    if (wide) done = avx2::shadeRowAnyMode(row);
#endif
    done += baseline::shadeRowAnyMode(rest(row, done));
    if (done < rowValues) shadeTail(rest(row, done));
  }
}

// Rows of the downsample per task: its target is a sixteenth of the scene.
constexpr int kCopyRows = 16;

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
    for (std::size_t k = 0; k < 4; ++k) copyWeights_[4 * static_cast<std::size_t>(target.width) + k] = copyColumns_.back().weight;
  copyRows_.resize(static_cast<std::size_t>(target.height));
  for (int y = 0; y < target.height; ++y) copyRows_[static_cast<std::size_t>(y)] = source.axisY(pv.at(0.0f, centre(y)), filter);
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
    simd::dispatch([&] {
      copyRows(target, draw, index * kCopyRows, std::min(target.height, (index + 1) * kCopyRows), changes, 0, target.width);
    });
  };
  workers.run((target.height + kCopyRows - 1) / kCopyRows, IndexTask(task));
  return true;
}

void FullScreenPass::copyBlock(const Image& target, const DrawJob& draw, const PixelRect& block,
                               const SourceChanges* changes) const {
  simd::dispatch([&] { copyRows(target, draw, block.y0, block.y1, changes, block.x0, block.x1); });
}

// combine() of all four channels of two pixels at once, each lane the same float expression of
// the same set-ups (no fused operations), so the copy is exact. A pixel's bytes do not depend on
// the run it is shaded in.
void FullScreenPass::copySpan(const Image& target, const DrawJob& draw, int y, int x0, int x1) const {
  const std::uint8_t* data = draw.textures[0].image.data;
  const Axis& a = copyRows_[static_cast<std::size_t>(y)];
  CopyRow row{data + a.first, data + a.second, target.row(y), copyColumns_.data(), copyWeights_.data(), x1, a.weight};
  if (quarter_) return quarterRow(row.top, row.bottom, row.out, x0, x1);
#if defined(__x86_64__)
  if (simd::activePath() == simd::Path::Avx2) x0 = avx2::copyRow(row, x0);
#endif
  baseline::copyRow(row, x0);
}

void FullScreenPass::copyRows(const Image& target, const DrawJob& draw, int y0, int y1, const SourceChanges* changes,
                              int x0, int x1) const {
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
      copySpan(target, draw, y, x0, x1);
      continue;
    }
    // The cells of the two source rows this row reads; runs of changed ones, merged.
    const auto cellRow = [&](std::int32_t offset) {
      const int r = static_cast<int>(static_cast<std::size_t>(offset) / rowBytes) / changes->cellSize;
      return changes->cells + static_cast<std::size_t>(std::min(r, changes->cellsY - 1)) * static_cast<std::size_t>(changes->cellsX);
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
        if (runEnd > runBegin) copySpan(target, draw, y, runBegin, runEnd);
        runBegin = first;
      }
      runEnd = std::max(runEnd, end);
    }
    if (runEnd > runBegin) copySpan(target, draw, y, runBegin, runEnd);
  }
}

bool FullScreenPass::run(WorkerPool& workers, const Image& target, const DrawJob& draw, const SourceChanges* changes) {
  if (draw.fragment == Program::FCopy) return copy(workers, target, draw, changes);
  if (!setUp(target, draw)) return false;
  if (scratch_.size() < WorkerPool::kMaxThreads) scratch_.resize(WorkerPool::kMaxThreads);
  const int bands = (target.height + kBandRows - 1) / kBandRows;
  const std::size_t rowValues = 4 * static_cast<std::size_t>(target.width);
  auto task = [&](int index, unsigned worker) {
    std::vector<std::uint16_t>& scratch = scratch_[worker];
    // Spare values after each row: the expansion writes whole pixels, the tail reads whole vectors.
    const std::size_t stride = rowValues + 32;
    if (scratch.size() < 2 * stride) scratch.resize(2 * stride);
    Band band{{-1, -1}, {scratch.data(), scratch.data() + stride}};
    simd::dispatch([&] { runBand(band, target, draw, index * kBandRows, std::min(target.height, (index + 1) * kBandRows)); });
#if defined(__x86_64__)
    _mm_sfence();  // the band's streaming stores, before the pool hands the band back
#endif
  };
  workers.run(bands, IndexTask(task));
  return true;
}

}  // namespace gpu::soft
