/*
 * Draws a pass in two stages: the calling thread first shades the vertices and sets up each draw's
 * primitives, then worker tasks clear and shade the target tile by tile. The tasks only read the
 * finished primitives, and their tiles do not overlap, so no two of them write the same pixel.
 */
#include "gpu/soft/exec/ReferenceExecutor.h"

#include <algorithm>
#include <cstring>

#include "gpu/soft/shaders/FragmentKernels.h"
#include "gpu/soft/shaders/Programs.h"

namespace gpu::soft {

void ReferenceExecutor::run(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear,
                            std::span<const DrawJob> draws) {
  if (!target.valid()) return;
  const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
  if (primitives_.size() < draws.size()) primitives_.resize(draws.size());
  // Pairs merged into rectangles as the fast executor merges them, so both shade the same set-ups.
  for (std::size_t d = 0; d < draws.size(); ++d) {
    const DrawJob& draw = draws[d];
    // Vertices left over after the last whole triangle are ignored: a count of 8 gives 2
    // triangles.
    const std::size_t triangles = draw.count / 3;
    const int varyings = varyingCount(draw.vertex);
    std::vector<Primitive>& out = primitives_[d];
    out.resize(triangles);
    auto vertex = [&](std::size_t i) {
      const std::size_t index = draw.first + i;
      return draw.vertex == Program::VMain ? runVMain(draw.vertices[index], w, h)
                                           : runVPost(static_cast<std::uint32_t>(index), w, h);
    };
    // Triangles are taken in pairs, as only the two of a pair may merge. With 5 of them the pairs
    // are 0 and 1, then 2 and 3, and the last is set up alone before the loop breaks.
    for (std::size_t t = 0; t < triangles; t += 2) {
      out[t] = setUpTriangle(vertex(3 * t), vertex(3 * t + 1), vertex(3 * t + 2), varyings);
      if (t + 1 >= triangles) break;
      out[t + 1] = setUpTriangle(vertex(3 * t + 3), vertex(3 * t + 4), vertex(3 * t + 5), varyings);
      const Primitive rect = mergeRectangle(out[t], out[t + 1], varyings);
      if (rect.kind == Primitive::Kind::Rectangle) {
        out[t] = rect;
        // The rectangle stands in the first triangle's slot, which keeps its place in the drawing
        // order; the second is marked empty so that its half is not blended twice.
        out[t + 1].kind = Primitive::Kind::None;
      }
    }
  }
  // Tiles of the kernels' largest span, each drawn by one thread in submission order.
  const int tilesX = (target.width + kMaxSpan - 1) / kMaxSpan, tilesY = (target.height + kMaxRows - 1) / kMaxRows;
  auto tile = [&](int index) {
    const int tx = index % tilesX, ty = index / tilesX;
    const PixelRect rect{tx * kMaxSpan, ty * kMaxRows, std::min(target.width, (tx + 1) * kMaxSpan),
                         std::min(target.height, (ty + 1) * kMaxRows)};
    if (clear)
      for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x)
          std::memcpy(target.row(y) + 4 * static_cast<std::size_t>(x), clear->data(), 4);
    // Each tile walks all primitives of all draws, with no binning, and the clip alone limits a
    // primitive to the tile.
    for (std::size_t d = 0; d < draws.size(); ++d)
      for (const Primitive& p : primitives_[d]) {
        if (setUpKey(p, target.width, target.height) == 0) continue;  // no pixel of the target
        const PixelRect clip{std::max(rect.x0, p.bounds.x0), std::max(rect.y0, p.bounds.y0),
                             std::min(rect.x1, p.bounds.x1), std::min(rect.y1, p.bounds.y1)};
        if (!clip.empty()) shadePrimitiveReference(draws[d], p, clip, target);
      }
  };
  workers.run(tilesX * tilesY, IndexTask(tile));
}

}  // namespace gpu::soft
