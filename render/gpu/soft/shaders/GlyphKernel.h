#pragma once
// The glyph kernel: f_main over a rectangle of one finite colour with uv along the axes, blended
// source-over, set up once per rectangle and tile and blended four pixels at a time.
#include "render/gpu/soft/pixel/Raster.h"
#include "render/gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Returns false, having drawn nothing, when the draw or primitive is not of that kind.
bool shadeGlyphRectangle(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip, const Image& target);

// The pixels the primitive may change: for a glyph rectangle over an atlas with a coverage map
// and clamped addressing, those whose samples reach a texel of non-zero alpha (every other pixel
// samples alpha 0 and keeps its value exactly); for any other primitive, its bounds. Empty when
// the glyph reads only transparent texels.
PixelRect glyphReach(const DrawJob& draw, const Primitive& primitive);

}  // namespace gpu::soft
