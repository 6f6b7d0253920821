#pragma once
// A tile's dirty pixels as few rectangles that never overlap, so that no pixel is drawn twice:
// the pixels the changed glyphs draw (each a rectangle, the old and the new self of a glyph
// often the same), joined where their bounding box stays mostly dirty, since each call of a
// kernel has a set-up to pay. Clean pixels inside a rectangle are redrawn to the bytes they hold.
#include <span>
#include <vector>

#include "gpu/soft/pixel/Raster.h"

namespace gpu::soft {

// Rectangles covering every pixel of `dirty` within `whole`, none overlapping another, none
// outside `whole`, into `out` (cleared first); `scratch` is the work list, kept between calls.
void dirtyRectangles(std::span<const PixelRect> dirty, const PixelRect& whole, std::vector<PixelRect>& out,
                     std::vector<PixelRect>& scratch);

}  // namespace gpu::soft
