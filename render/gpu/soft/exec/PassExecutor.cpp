/*
 * Draws a pass in two stages, geometry first and pixels after. For each draw, vertices are shaded
 * and triangles set up in parallel, then the calling thread sorts the primitives into per-tile
 * lists; once every draw is ready, the tiles are cleared and shaded in parallel. run() sets
 * target_ and the tile grid first, because prepare() and bin() read them. While tiles run, the
 * prepared data is only read and a tile writes only its own pixels, so they need no lock.
 */
#include "render/gpu/soft/exec/PassExecutor.h"

#include <algorithm>
#include <cstring>

#include "render/gpu/soft/shaders/FragmentKernels.h"

namespace gpu::soft {
namespace {
// Triangle pairs set up per task: enough work to amortise the hand-out, small enough to balance.
constexpr int kPairsPerTask = 128;
}  // namespace

void PassExecutor::prepare(WorkerPool& workers, const DrawJob& draw, PreparedDraw& out) {
  const std::size_t triangles = draw.count / 3;
  const std::size_t vertexCount = triangles * 3;
  out.vertices.resize(vertexCount);
  out.primitives.resize(triangles);
  const float w = static_cast<float>(target_.width), h = static_cast<float>(target_.height);
  const int varyings = varyingCount(draw.vertex);
  // An odd last triangle gets a pair of its own: 301 triangles make 151 pairs, split into two
  // tasks of 128 and 23.
  const std::size_t pairs = (triangles + 1) / 2;
  const int tasks = static_cast<int>((pairs + kPairsPerTask - 1) / kPairsPerTask);
  auto setUp = [&](int task) {
    const std::size_t p0 = static_cast<std::size_t>(task) * kPairsPerTask;
    const std::size_t p1 = std::min(pairs, p0 + kPairsPerTask);
    // A pair is six vertices, so tasks write disjoint ranges. With 5 triangles the last of 3 pairs
    // would end at vertex 18; the limit stops it at 15.
    for (std::size_t v = p0 * 6; v < std::min(vertexCount, p1 * 6); ++v) {
      const std::size_t index = draw.first + v;
      out.vertices[v] = draw.vertex == Program::VMain
                            ? runVMain(draw.vertices[index], w, h)
                            : runVPost(static_cast<std::uint32_t>(index), w, h);
    }
    for (std::size_t pair = p0; pair < p1; ++pair) {
      const std::size_t t0 = pair * 2;
      const ScreenVertex* v = &out.vertices[t0 * 3];
      Primitive& first = out.primitives[t0];
      first = setUpTriangle(v[0], v[1], v[2], varyings);
      if (t0 + 1 >= triangles) continue;
      Primitive& second = out.primitives[t0 + 1];
      second = setUpTriangle(v[3], v[4], v[5], varyings);
      Primitive rect = mergeRectangle(first, second, varyings);
      // The merged rectangle takes the first slot and the second is marked None for bin() to skip,
      // so slot numbers still follow submission order.
      if (rect.kind == Primitive::Kind::Rectangle) {
        first = rect;
        second.kind = Primitive::Kind::None;
      }
    }
  };
  workers.run(tasks, IndexTask(setUp));
}

void PassExecutor::bin(PreparedDraw& draw) {
  const auto tiles = static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_);
  // The list only grows, and bins beyond the current grid are emptied too; clearing keeps their
  // storage.
  if (draw.bins.size() < tiles) draw.bins.resize(tiles);
  for (auto& bin : draw.bins) bin.clear();
  for (std::size_t slot = 0; slot < draw.primitives.size(); ++slot) {
    const Primitive& p = draw.primitives[slot];
    if (p.kind == Primitive::Kind::None) continue;
    const int x0 = std::max(p.bounds.x0, 0), y0 = std::max(p.bounds.y0, 0);
    const int x1 = std::min(p.bounds.x1, target_.width), y1 = std::min(p.bounds.y1, target_.height);
    if (x0 >= x1 || y0 >= y1) continue;
    // Bounds exclude x1 and y1, hence the - 1: a box with x1 equal to kTileWidth stays in column
    // 0. The clamping above keeps the indices inside the grid.
    for (int ty = y0 / kTileHeight; ty <= (y1 - 1) / kTileHeight; ++ty)
      for (int tx = x0 / kTileWidth; tx <= (x1 - 1) / kTileWidth; ++tx)
        draw.bins[static_cast<std::size_t>(ty) * tilesX_ + tx].push_back(static_cast<std::uint32_t>(slot));
  }
}

// Whether the pass's first draw overwrites the whole tile with its first primitive, unblended, so a
// clear of the tile would never be seen.
bool PassExecutor::firstDrawCovers(std::span<const DrawJob> draws, const PixelRect& tile, int index) const {
  if (draws.empty() || draws[0].blend.enabled) return false;
  const auto& bin = prepared_[0].bins[static_cast<std::size_t>(index)];
  if (bin.empty()) return false;
  const Primitive& p = prepared_[0].primitives[bin.front()];
  // Reaching past the tile on all sides is enough for a rectangle; a triangle must also pass the
  // coverage test. Answering false costs no more than a clear.
  if (p.bounds.x0 > tile.x0 || p.bounds.y0 > tile.y0 || p.bounds.x1 < tile.x1 || p.bounds.y1 < tile.y1) return false;
  return p.kind == Primitive::Kind::Rectangle || triangleCovers(p, tile);
}

void PassExecutor::run(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear,
                       std::span<const DrawJob> draws) {
  if (!target.valid()) return;
  // A lone full-screen draw writes every pixel, so the clear is never seen.
  if (!reference_ && draws.size() == 1 && fullScreen_.run(workers, target, draws[0])) return;
  target_ = target;
  tilesX_ = (target.width + kTileWidth - 1) / kTileWidth;
  tilesY_ = (target.height + kTileHeight - 1) / kTileHeight;
  if (prepared_.size() < draws.size()) prepared_.resize(draws.size());
  for (std::size_t d = 0; d < draws.size(); ++d) {
    prepare(workers, draws[d], prepared_[d]);
    bin(prepared_[d]);
  }

  auto tile = [&](int index) {
    const int tx = index % tilesX_, ty = index / tilesX_;
    const PixelRect rect{tx * kTileWidth, ty * kTileHeight, std::min(target.width, (tx + 1) * kTileWidth),
                         std::min(target.height, (ty + 1) * kTileHeight)};
    if (clear && !firstDrawCovers(draws, rect, index)) {
      std::uint8_t pattern[4 * kTileWidth];
      for (int x = 0; x < kTileWidth; ++x) std::memcpy(pattern + 4 * x, clear->data(), 4);
      // Tiles at the right edge can be narrower than the pattern, so just the tile's own width is
      // copied.
      const std::size_t bytes = 4 * static_cast<std::size_t>(rect.x1 - rect.x0);
      for (int y = rect.y0; y < rect.y1; ++y) std::memcpy(target.row(y) + 4 * static_cast<std::size_t>(rect.x0), pattern, bytes);
    }
    for (std::size_t d = 0; d < draws.size(); ++d) {
      const PreparedDraw& prepared = prepared_[d];
      for (std::uint32_t slot : prepared.bins[static_cast<std::size_t>(index)]) {
        const Primitive& p = prepared.primitives[slot];
        // A primitive is listed in each tile its bounds touch; cutting it to the tile keeps
        // threads off each other's pixels.
        const PixelRect clip{std::max(rect.x0, p.bounds.x0), std::max(rect.y0, p.bounds.y0),
                             std::min(rect.x1, p.bounds.x1), std::min(rect.y1, p.bounds.y1)};
        if (clip.empty()) continue;
        if (reference_) shadePrimitiveReference(draws[d], p, clip, target);
        else shadePrimitive(draws[d], p, clip, target);
      }
    }
  };
  workers.run(tilesX_ * tilesY_, IndexTask(tile));
}

}  // namespace gpu::soft
