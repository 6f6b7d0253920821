#pragma once
// The fragment functions f_main, f_copy and f_post over the pixels of one primitive, with the
// results written through the draw's blend state.
#include "render/gpu/soft/Draw.h"
#include "render/gpu/soft/Raster.h"

namespace gpu::soft {

// Shades the pixels the primitive covers within `clip` (inside one tile, at most kMaxSpan wide).
void shadePrimitive(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip, const Image& target);

}  // namespace gpu::soft
