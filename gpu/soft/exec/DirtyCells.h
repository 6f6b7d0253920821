#pragma once
// A tile's dirty cells as few, large rectangles, since each call of a kernel has a set-up to
// pay: runs along each row of cells, each joined to a rectangle above it that it overlaps when
// the joined bounding box stays mostly dirty and meets no other rectangle. Clean cells inside a
// rectangle are redrawn to the bytes they hold; the rectangles never overlap, so no pixel is drawn
// twice.
#include <cstdint>

#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Rectangles the dirty cells of a tile (at most kMaxSpan x kMaxRows) can need, one a cell at the
// most, for cells no smaller than kSmallestCell.
inline constexpr int kSmallestCell = 16;
inline constexpr int kMaxDirtyRects = (kMaxSpan / kSmallestCell) * (kMaxRows / kSmallestCell);

// The rectangles covering the dirty cells (non-zero bytes of `dirty`, rows of `stride` cells of
// `cell` pixels) within the tile `whole`, written to `out` (room for kMaxDirtyRects, `cell` at
// least kSmallestCell); returns how many.
int dirtyRectangles(const std::uint8_t* dirty, int stride, int cell, const PixelRect& whole, PixelRect* out);

}  // namespace gpu::soft
