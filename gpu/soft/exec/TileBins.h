#pragma once
// The tiles of a tiled pass and which set-ups reach each: a tile belongs to one thread, which
// applies its primitives in submission order, so the result is the same whatever the number of
// threads.
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/soft/exec/SetUps.h"

namespace gpu::soft {

inline constexpr int kTileWidth = kMaxSpan;
inline constexpr int kTileHeight = kMaxRows;
// Side of the square cells whose inputs are compared between passes; divides the tile's sides.
inline constexpr int kCellSize = 16;
static_assert(kTileWidth % kCellSize == 0 && kTileHeight % kCellSize == 0, "cells tile the tiles");

class TileBins {
 public:
  // Bins each draw's set-ups into the tiles of a `width` x `height` target.
  void bin(std::span<const SetUps> draws, int width, int height);
  int tilesX() const { return tilesX_; }
  int tiles() const { return tilesX_ * tilesY_; }
  // The slots of draw `d` that reach the tile, in submission order.
  const std::vector<std::uint32_t>& slots(std::size_t d, int tile) const {
    return bins_[d][static_cast<std::size_t>(tile)];
  }

 private:
  int tilesX_ = 0, tilesY_ = 0;
  std::vector<std::vector<std::vector<std::uint32_t>>> bins_;  // per draw and tile, reused
};

}  // namespace gpu::soft
