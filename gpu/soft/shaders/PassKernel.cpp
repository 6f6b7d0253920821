// f_copy and f_post over primitives whose u follows x and v follows y (the full-screen
// triangle), unblended: texel rows are blended horizontally once per tile, everything that
// depends on one coordinate only (scanline factor, vignette terms) once per row or column, and
// pixels are shaded four at a time.
#include "gpu/soft/shaders/PassKernel.h"

#include <cmath>

#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"
#include "gpu/soft/shaders/KernelSupport.h"

namespace gpu::soft {
namespace {

using namespace simd;

inline F4 vertical(const SeparableSampler::Rows& rows, int c, int i, F4 wyKeep, F4 wy) {
  return load(rows.upper[c] + i) * wyKeep + load(rows.lower[c] + i) * wy;
}

inline I4 copied(const SeparableSampler::Rows& rows, int c, int i, F4 wyKeep, F4 wy) {
  return floatToUnorm(vertical(rows, c, i, wyKeep, wy) + splat(kCopyTieBias));
}

// Stores lanes i..i+3 of a row (pixel x0 + lane) that fall in [lo, hi): whole groups straight
// into the target, the ends of a span lane by lane.
inline void storeLanes(std::uint8_t* row, int i, int lo, int hi, I4 v) {
  if (i >= lo && i + 4 <= hi) {
    std::memcpy(row + 4 * static_cast<std::size_t>(i), &v, sizeof v);
    return;
  }
  for (int k = 0; k < 4; ++k)
    if (i + k >= lo && i + k < hi) {
      const auto word = static_cast<std::uint32_t>(v[k]);
      std::memcpy(row + 4 * static_cast<std::size_t>(i + k), &word, 4);
    }
}

inline I4 pack(const Image& target, I4 r, I4 g, I4 b, I4 a) {
  return (r << (8 * target.redOffset())) | (g << 8) | (b << (8 * target.blueOffset())) | (a << 24);
}

void copy(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  const Image& src = draw.textures[0].image;
  const int channels[4] = {src.redOffset(), 1, src.blueOffset(), 3};
  SeparableSampler sampler(draw.textures[0], p.planes[0], p.planes[1], clip.x0, clip.x1, channels, 4);
  forEachSpan(p, clip, [&](int y, int xs, int xe) {
    const SeparableSampler::Rows rows = sampler.rows(y);
    const F4 wy = splat(rows.weight), wyKeep = splat(1.0f - rows.weight);
    const int first = xs - clip.x0, end = xe - clip.x0;
    std::uint8_t* row = target.row(y) + 4 * static_cast<std::size_t>(clip.x0);
    for (int i = first & ~3; i < end; i += 4)
      storeLanes(row, i, first, end,
                 pack(target, copied(rows, 0, i, wyKeep, wy), copied(rows, 1, i, wyKeep, wy),
                      copied(rows, 2, i, wyKeep, wy), copied(rows, 3, i, wyKeep, wy)));
  });
}

void post(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  const PostU& u = draw.uniforms;
  const bool bloom = u.bloom > 0.0f;
  const Image& scene = draw.textures[0].image;
  const int sceneChannels[3] = {scene.redOffset(), 1, scene.blueOffset()};
  SeparableSampler sceneSampler(draw.textures[0], p.planes[0], p.planes[1], clip.x0, clip.x1, sceneChannels, 3);
  // The bloom texture is not read when bloom is off; it need not even be bound.
  const SampledImage& bloomTexture = bloom ? draw.textures[1] : draw.textures[0];
  const int bloomChannels[3] = {bloomTexture.image.redOffset(), 1, bloomTexture.image.blueOffset()};
  SeparableSampler bloomSampler(bloomTexture, p.planes[0], p.planes[1], clip.x0, bloom ? clip.x1 : clip.x0,
                                bloomChannels, 3);

  float flicker = 1.0f;
  if (u.flicker > 0.0f) {
    const float s = std::sin(u.time * 12.9898f) * 43758.5453f;
    flicker = 1.0f - u.flicker * std::fmin(s - std::floor(s), 0x1.fffffep-1f);
  }
  // d.x * d.x of the vignette, per column.
  alignas(16) float dxx[SeparableSampler::kLanes] = {};
  for (int x = clip.x0; x < clip.x1; ++x) {
    const float dx = p.planes[0].at(centre(x), 0.0f) - 0.5f;
    dxx[x - clip.x0] = dx * dx;
  }
  const F4 bloomAmount = splat(u.bloom), vignette = splat(u.vignette), flickerFactor = splat(flicker);
  const I4 opaque = floatToUnorm(splat(1.0f));
  const I4 black =
      pack(target, floatToUnorm(splat(0.0f)), floatToUnorm(splat(0.0f)), floatToUnorm(splat(0.0f)), opaque);
  forEachSpan(p, clip, [&](int y, int xs, int xe) {
    const float v = p.planes[1].at(0.0f, centre(y));
    const SeparableSampler::Rows s = sceneSampler.rows(y);
    const F4 wy = splat(s.weight), wyKeep = splat(1.0f - s.weight);
    SeparableSampler::Rows b{};
    F4 bwy{}, bwyKeep{};
    if (bloom) {
      b = bloomSampler.rows(y);
      bwy = splat(b.weight), bwyKeep = splat(1.0f - b.weight);
    }
    float scan = 1.0f;
    if (u.scan > 0.0f) {
      const float sl = 0.5f + 0.5f * std::cos(v * u.res[1] * 2.0f);
      scan = 1.0f - u.scan * (1.0f - sl);
    }
    const float dy = v - 0.5f;
    const F4 scanFactor = splat(scan), dyy = splat(dy * dy);
    const int first = xs - clip.x0, end = xe - clip.x0;
    std::uint8_t* row = target.row(y) + 4 * static_cast<std::size_t>(clip.x0);
    // Lanes whose scene and bloom texels are all black shade to black whatever the uniforms:
    // every factor meets a zero colour, and a zero, a negative zero or a NaN all store 0.
    const std::uint64_t lit = s.upperGroups | s.lowerGroups | (bloom ? b.upperGroups | b.lowerGroups : 0);
    for (int i = first & ~3; i < end; i += 4) {
      if (!((lit >> (i / 4)) & 1)) {
        storeLanes(row, i, first, end, black);
        continue;
      }
      F4 r = vertical(s, 0, i, wyKeep, wy), g = vertical(s, 1, i, wyKeep, wy), bl = vertical(s, 2, i, wyKeep, wy);
      if (bloom) {
        r = r + bloomAmount * vertical(b, 0, i, bwyKeep, bwy);
        g = g + bloomAmount * vertical(b, 1, i, bwyKeep, bwy);
        bl = bl + bloomAmount * vertical(b, 2, i, bwyKeep, bwy);
      }
      if (u.scan > 0.0f) r *= scanFactor, g *= scanFactor, bl *= scanFactor;
      if (u.vignette > 0.0f) {
        const F4 f0 = 1.0f - vignette * (load(dxx + i) + dyy) * 2.2f;
        const F4 f = atMost(atLeast(f0, splat(0.0f)), splat(1.0f));
        r *= f, g *= f, bl *= f;
      }
      if (u.flicker > 0.0f) r *= flickerFactor, g *= flickerFactor, bl *= flickerFactor;
      storeLanes(row, i, first, end, pack(target, floatToUnorm(r), floatToUnorm(g), floatToUnorm(bl), opaque));
    }
  });
}

}  // namespace

bool shadeSeparablePass(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  if (draw.fragment != Program::FCopy && draw.fragment != Program::FPost) return false;
  if (draw.blend.enabled || !dependsOnXOnly(p.planes[0]) || !dependsOnYOnly(p.planes[1])) return false;
  simd::dispatch([&](bool) {
    if (draw.fragment == Program::FCopy)
      copy(draw, p, clip, target);
    else
      post(draw, p, clip, target);
  });
  return true;
}

}  // namespace gpu::soft
