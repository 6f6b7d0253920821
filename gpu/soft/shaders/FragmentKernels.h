#pragma once
// The fragment functions f_main, f_copy and f_post over the pixels of one primitive, with the
// results written through the draw's blend state. The reference kernels evaluate every pixel on
// its own; the fast kernels (GlyphKernel.h, PassKernel.h) cover the common shapes by setting up
// rows and columns once and working several pixels at a time, within one step (1/255) of the
// reference in every channel.
#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Shades the pixels the primitive covers within `clip` (inside one tile, at most kMaxSpan wide).
void shadePrimitive(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip, const Image& target);
// The same, always with the per-pixel reference kernels.
void shadePrimitiveReference(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip,
                             const Image& target);

}  // namespace gpu::soft
