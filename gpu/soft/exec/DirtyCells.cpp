#include "gpu/soft/exec/DirtyCells.h"

#include <algorithm>
#include <cstddef>

namespace gpu::soft {

int dirtyRectangles(const std::uint8_t* dirty, int stride, int cell, const PixelRect& whole, PixelRect* out) {
  struct Piece {
    PixelRect r;
    long dirty;  // pixels of dirty cells inside
  };
  Piece pieces[kMaxDirtyRects];
  int count = 0;
  auto area = [](const PixelRect& r) { return static_cast<long>(r.x1 - r.x0) * (r.y1 - r.y0); };
  auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
  };
  const int cx0 = whole.x0 / cell, cx1 = (whole.x1 + cell - 1) / cell;
  const int cy0 = whole.y0 / cell, cy1 = (whole.y1 + cell - 1) / cell;
  for (int cy = cy0; cy < cy1; ++cy) {
    const std::uint8_t* row = dirty + static_cast<std::size_t>(cy) * static_cast<std::size_t>(stride);
    const int y0 = cy * cell, y1 = std::min(whole.y1, y0 + cell);
    for (int cx = cx0; cx < cx1;) {
      if (!row[cx]) {
        ++cx;
        continue;
      }
      const int start = cx;
      while (cx < cx1 && row[cx]) ++cx;
      const PixelRect run{start * cell, y0, std::min(whole.x1, cx * cell), y1};
      bool joined = false;
      for (int i = 0; i < count && !joined; ++i) {
        Piece& p = pieces[i];
        if (p.r.y1 < y0 || p.r.x0 >= run.x1 || run.x0 >= p.r.x1) continue;  // not reaching this row, or beside it
        const PixelRect box{std::min(p.r.x0, run.x0), p.r.y0, std::max(p.r.x1, run.x1), y1};
        const long inside = p.dirty + area(run);
        if (4 * (area(box) - inside) > area(box)) continue;  // at most a quarter redrawn clean
        bool free = true;
        for (int k = 0; k < count && free; ++k) free = k == i || !meets(box, pieces[k].r);
        if (!free) continue;
        p = Piece{box, inside};
        joined = true;
      }
      if (joined) continue;
      // On its own, less what rectangles joined earlier in this row already cover of it.
      int x = run.x0;
      while (x < run.x1) {
        int end = run.x1;
        bool covered = false;
        for (int i = 0; i < count; ++i) {
          const PixelRect& r = pieces[i].r;
          if (r.y1 < y1 || r.y0 > y0) continue;  // not over this row
          if (r.x0 <= x && x < r.x1)
            covered = true, end = r.x1;
          else if (r.x0 > x)
            end = std::min(end, r.x0);
        }
        if (covered) {
          x = std::min(end, run.x1);
          continue;
        }
        const PixelRect part{x, y0, std::min(end, run.x1), y1};
        pieces[count++] = Piece{part, area(part)};
        x = part.x1;
      }
    }
  }
  for (int i = 0; i < count; ++i) out[i] = pieces[i].r;
  return count;
}

}  // namespace gpu::soft
