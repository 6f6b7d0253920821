#include "gpu/soft/exec/DirtyCells.h"

#include <algorithm>

namespace gpu::soft {
namespace {

long area(const PixelRect& r) { return r.empty() ? 0 : static_cast<long>(r.x1 - r.x0) * (r.y1 - r.y0); }
PixelRect intersection(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
PixelRect boundingBox(const PixelRect& a, const PixelRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

void dirtyRectangles(std::span<const PixelRect> dirty, const PixelRect& whole, std::vector<PixelRect>& out,
                     std::vector<PixelRect>& scratch) {
  scratch.clear();
  for (const PixelRect& r : dirty) {
    const PixelRect clipped = intersection(r, whole);
    if (!clipped.empty()) scratch.push_back(clipped);
  }
  // The old and new self of a glyph that changed its colour draw the same pixels: once.
  std::sort(scratch.begin(), scratch.end(), [](const PixelRect& a, const PixelRect& b) {
    return a.x0 != b.x0 ? a.x0 < b.x0 : a.y0 != b.y0 ? a.y0 < b.y0 : a.x1 != b.x1 ? a.x1 < b.x1 : a.y1 < b.y1;
  });
  scratch.erase(std::unique(scratch.begin(), scratch.end(),
                            [](const PixelRect& a, const PixelRect& b) {
                              return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
                            }),
                scratch.end());
  // Two rectangles that meet or touch and whose bounding box is at most a quarter clean become
  // that box (one inside the other, neighbours in a column), until no two are.
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < scratch.size(); ++i)
      for (std::size_t j = i + 1; j < scratch.size();) {
        const PixelRect& a = scratch[i];
        const PixelRect& b = scratch[j];
        if (a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1) {
          ++j;
          continue;
        }
        const PixelRect box = boundingBox(scratch[i], scratch[j]);
        const long dirtyArea = area(scratch[i]) + area(scratch[j]) - area(intersection(scratch[i], scratch[j]));
        if (4 * (area(box) - dirtyArea) > area(box)) {
          ++j;
          continue;
        }
        scratch[i] = box;
        scratch[j] = scratch.back();
        scratch.pop_back();
        joined = true;
      }
  }
  // Then each less what those before it cover: pieces above, below, left and right of each.
  out.clear();
  for (const PixelRect& r : scratch) {
    const std::size_t first = out.size();
    out.push_back(r);
    for (std::size_t e = 0; e < first; ++e) {
      const PixelRect taken = out[e];
      for (std::size_t k = first; k < out.size();) {
        const PixelRect p = out[k];
        const PixelRect common = intersection(p, taken);
        if (common.empty()) {
          ++k;
          continue;
        }
        const PixelRect pieces[4] = {{p.x0, p.y0, p.x1, common.y0},
                                     {p.x0, common.y1, p.x1, p.y1},
                                     {p.x0, common.y0, common.x0, common.y1},
                                     {common.x1, common.y0, p.x1, common.y1}};
        out[k] = out.back();
        out.pop_back();
        for (const PixelRect& piece : pieces)
          if (!piece.empty()) out.push_back(piece);
      }
    }
  }
}

}  // namespace gpu::soft
