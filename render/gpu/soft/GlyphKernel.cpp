// The glyph case of f_main: a rectangle of one colour whose u follows x and v follows y,
// blended source-over. Columns are set up once per rectangle and tile, each atlas row is
// blended horizontally once, and pixels are blended four at a time.
#include <cmath>

#include "render/gpu/soft/FragmentKernels.h"
#include "render/gpu/soft/KernelSupport.h"
#include "render/gpu/soft/Simd.h"

namespace gpu::soft {

bool shadeGlyphRectangle(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  if (p.kind != Primitive::Kind::Rectangle || draw.fragment != Program::FMain || !draw.blend.isSourceOver()) return false;
  if (!dependsOnXOnly(p.planes[0]) || !dependsOnYOnly(p.planes[1])) return false;
  for (int n = 2; n < 6; ++n)
    if (p.planes[n].kind != Plane::Kind::Constant || !std::isfinite(p.planes[n].base)) return false;

  using namespace simd;
  const float red = p.planes[2].base, green = p.planes[3].base, blue = p.planes[4].base, alpha = p.planes[5].base;
  const int alphaChannel = 3;
  SeparableSampler atlas(draw.textures[0], p.planes[0], p.planes[1], clip.x0, clip.x1, &alphaChannel, 1);
  const int n = clip.x1 - clip.x0;
  const int rs = 8 * target.redOffset(), bs = 8 * target.blueOffset();
  const F4 sr = splat(red), sg = splat(green), sb = splat(blue);
  alignas(16) std::uint32_t px[SeparableSampler::kLanes] = {};
  for (int y = clip.y0; y < clip.y1; ++y) {
    const SeparableSampler::Rows rows = atlas.rows(y);
    const F4 wy = splat(rows.weight), wyKeep = splat(1.0f - rows.weight);
    std::uint8_t* row = target.row(y) + 4 * static_cast<std::size_t>(clip.x0);
    const std::uint64_t groups = rows.upperGroups | rows.lowerGroups;
    if (groups == 0) continue;  // transparent all along: nothing changes
    bool loaded = false, changed = false;
    for (int i = 0; i < n; i += 4) {
      if (!(groups & (std::uint64_t{1} << (i / 4)))) continue;
      // The same expression as combine() times the colour's alpha.
      const F4 a = (load(rows.upper[0] + i) * wyKeep + load(rows.lower[0] + i) * wy) * alpha;
      const I4 zero = a == 0.0f;
      // Exact to skip: with alpha 0 (and a finite colour) a pixel keeps its stored value.
      if (zero[0] & zero[1] & zero[2] & zero[3]) continue;
      if (!loaded) {
        std::memcpy(px, row, 4 * static_cast<std::size_t>(n));
        loaded = true;
      }
      const I4 d = loadPixels(px + i);
      const F4 keep = 1.0f - a;
      const I4 r = floatToUnorm(sr * a + channel(d, rs) * keep);
      const I4 g = floatToUnorm(sg * a + channel(d, 8) * keep);
      const I4 b = floatToUnorm(sb * a + channel(d, bs) * keep);
      const I4 al = floatToUnorm(a * a + channel(d, 24) * keep);
      storePixels(px + i, (r << rs) | (g << 8) | (b << bs) | (al << 24));
      changed = true;
    }
    if (changed) std::memcpy(row, px, 4 * static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace gpu::soft
