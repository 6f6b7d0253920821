#pragma once
// The pass kernel: f_copy or f_post with uv along the axes (the full-screen triangle),
// unblended, with what depends on one coordinate only set up once per row or column.
#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Returns false, having drawn nothing, when the draw or primitive is not of that kind.
bool shadeSeparablePass(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip, const Image& target);

}  // namespace gpu::soft
