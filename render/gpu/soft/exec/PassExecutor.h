#pragma once
// Runs a render pass: clears the target if asked, then draws each draw in order. Vertices are
// shaded and triangles set up once per draw, binned into tiles of the target, and the tiles are
// rasterised in parallel: a tile belongs to one thread, which applies the primitives in submission
// order, so the result is the same whatever the number of threads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/gpu/soft/exec/FullScreenPass.h"
#include "render/gpu/soft/exec/WorkerPool.h"
#include "render/gpu/soft/pixel/Raster.h"
#include "render/gpu/soft/shaders/Draw.h"

namespace gpu::soft {

inline constexpr int kTileWidth = kMaxSpan;
inline constexpr int kTileHeight = kMaxRows;

class PassExecutor {
 public:
  // Clear value in the target's byte order.
  using ClearBytes = std::array<std::uint8_t, 4>;

  void run(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear, std::span<const DrawJob> draws);

  // Shades with the per-pixel reference kernels only, so tests can hold the fast ones against them.
  void useReferenceKernels(bool reference) { reference_ = reference; }

 private:
  struct PreparedDraw {
    std::vector<ScreenVertex> vertices;
    std::vector<Primitive> primitives;         // slot 2k and 2k + 1 for the triangles of pair k
    std::vector<std::vector<std::uint32_t>> bins;  // per tile, primitive slots in submission order
  };

  void prepare(WorkerPool& workers, const DrawJob& draw, PreparedDraw& out);
  void bin(PreparedDraw& draw);
  bool firstDrawCovers(std::span<const DrawJob> draws, const PixelRect& tile, int index) const;

  Image target_;
  int tilesX_ = 0, tilesY_ = 0;
  std::vector<PreparedDraw> prepared_;  // kept between passes so their storage is reused
  bool reference_ = false;
  FullScreenPass fullScreen_;
};

}  // namespace gpu::soft
