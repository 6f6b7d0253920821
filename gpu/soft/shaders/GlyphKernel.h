#pragma once
// The glyph kernel: f_main over a rectangle of one finite colour with uv along the axes, blended
// source-over, set up once per rectangle and tile and blended eight pixels at a time.
#include <cstddef>
#include <cstdint>

#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Returns false, having drawn nothing, when the draw or primitive is not of that kind.
bool shadeGlyphRectangle(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip, const Image& target);

// The pixels the primitive may change: for a glyph rectangle over an atlas with a coverage map
// and clamped addressing, those whose samples reach a texel of non-zero alpha (every other pixel
// samples alpha 0 and keeps its value exactly); for any other primitive, its bounds. Empty when
// the glyph reads only transparent texels.
PixelRect glyphReach(const DrawJob& draw, const Primitive& primitive);

// A glyph rectangle's coverage at each pixel of its reach: the atlas sample in 1/65535 steps, as
// the kernel rounds it before it takes the colour's alpha (0 where it samples only transparent
// texels), rows of `width` values. It depends on the uv planes, the atlas and the sampler, not
// the colour or its alpha, so a glyph that only changes colour or fades can be drawn again from it.
struct GlyphAlphaMap {
  const std::uint16_t* values;  // Not owned: the executor's store, for the pass.
  PixelRect reach;
  int width;
};
// Values a map holds past its last row, so that eight-lane reads stay inside it.
inline constexpr std::size_t kAlphaMapPadding = 8;
// Whether the primitive is a glyph rectangle whose reach fits a map (a tile at most).
bool alphaMapFits(const DrawJob& draw, const Primitive& primitive, const PixelRect& reach);
// Writes the map of the reach into `out` (width times height plus kAlphaMapPadding values).
void computeGlyphAlphaMap(const DrawJob& draw, const Primitive& primitive, const PixelRect& reach, std::uint16_t* out);
// Blends the glyph within `clip` (inside its reach and one tile) from its map: the bytes
// shadeGlyphRectangle gives. Pixels of the clip's rows up to `writableEnd` may be read and written
// back unchanged (the tile's, which no other thread touches), so that eight pixels the clip cuts
// short are blended in place, those beyond it at alpha 0.
void shadeGlyphFromAlphaMap(const Primitive& primitive, const GlyphAlphaMap& map, const PixelRect& clip,
                            const Image& target, int writableEnd);

}  // namespace gpu::soft
