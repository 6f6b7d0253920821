#include "gpu/soft/kernels/FullScreenPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "gpu/soft/shaders/KernelSupport.h"
#include "gpu/soft/shaders/Programs.h"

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

// How far ahead of the row's shading its scene bytes are asked for. The scene comes from memory
// (it leaves the cache between frames), and the hardware's own stream stops at each 4 KiB page,
// so that every page began with the loads waiting: asked for a page ahead, the memory is busy all
// along and the shading runs beside it.
constexpr std::size_t kScenePrefetchBytes = 4096;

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
  std::uint16_t factor;            // scanline times flicker, 65536 = 1
  const std::uint16_t* vignetteX;  // per value: 1 - the vignette's x term, 65536 = 1
  std::uint16_t vignetteY;         // the vignette's y term
};

const U8x16 kOpaque = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

namespace baseline {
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
  const U8x16 sum =
      reinterpret_cast<U8x16>(__builtin_ia32_paddusb128(reinterpret_cast<I8x16>(s), reinterpret_cast<I8x16>(b)));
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
GLYPHFALL_AVX2_BEGIN
namespace avx2 {
typedef std::uint16_t V __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 16;
inline V widen(const std::uint8_t* p) {
  return reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
inline V mulHigh(V a, V b) {
  return reinterpret_cast<V>(_mm256_mulhi_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
inline V addSat(V a, V b) {
  return reinterpret_cast<V>(_mm256_adds_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
inline V subSat(V a, V b) {
  return reinterpret_cast<V>(_mm256_subs_epu16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
// The picture is written once and read next by whatever shows it, not by this frame: stores that
// bypass the cache spare reading each line before writing it, most where the picture outgrows
// the cache. Ordered by the fence each band ends with.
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
}  // namespace avx2
GLYPHFALL_AVX2_END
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
  if (bloom && (!bloomTex.image.valid() || bloomTex.image.bgra != target.bgra || bloomTex.image.width < 2))
    return false;

  // What follows depends on the sizes, samplers and bloom amount only: kept while they stay.
  const Layout layout{target.width,
                      target.height,
                      scene.image.rowBytes,
                      scene.mode,
                      bloom ? bloomTex.mode : SamplerMode{},
                      bloom ? bloomTex.image.width : 0,
                      bloom ? bloomTex.image.height : 0,
                      bloom ? u.bloom : 0.0f};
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
    return a.minFilter == b.minFilter && a.magFilter == b.magFilter && a.sAddress == b.sAddress &&
           a.tAddress == b.tAddress;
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

// One loop over the band's rows whose lambdas share its bloom-row cache; dispatch() flattens it
// whole into each instruction set's copy, so it stays in one piece.
void FullScreenPass::runBand(Band& band, const Image& target, const DrawJob& draw, int y0, int y1,
                             [[maybe_unused]] bool wide) const {
  const PostU& u = draw.uniforms;
  const Image& scene = draw.textures[0].image;
  const SampledImage& bloomTex = draw.textures[1];
  const bool bloom = u.bloom > 0.0f;
  const int width = target.width;
  const std::size_t rowValues = 4 * static_cast<std::size_t>(width);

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
    if (wide)
      avx2::expandGroups(row, out, bloomFirst_.data(), bloomSecond_.data(), periodicBegin_, periodicEnd_);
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
    simd::dispatch([&](bool wide) {
      runBand(band, target, draw, index * kBandRows, std::min(target.height, (index + 1) * kBandRows), wide);
    });
#if defined(__x86_64__)
    _mm_sfence();  // the band's streaming stores, before the pool hands the band back
#endif
  };
  workers.run(bands, IndexTask(task));
  return true;
}

}  // namespace gpu::soft
