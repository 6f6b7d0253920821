/*
 * Sorts each draw's set-up slots into one list per tile that their reach overlaps, so a tile can
 * be drawn from its own lists. Slots are visited in rising order, which is what keeps every list
 * in submission order.
 */
#include "gpu/soft/exec/TileBins.h"

#include <algorithm>

namespace gpu::soft {

void TileBins::bin(std::span<const SetUps> draws, int width, int height) {
  tilesX_ = (width + kTileWidth - 1) / kTileWidth;
  tilesY_ = (height + kTileHeight - 1) / kTileHeight;
  // Only grows: entries past this pass's draws keep an earlier pass's slots, so read only draws
  // that were just binned.
  if (bins_.size() < draws.size()) bins_.resize(draws.size());
  const auto tiles = static_cast<std::size_t>(tilesX_) * static_cast<std::size_t>(tilesY_);
  for (std::size_t d = 0; d < draws.size(); ++d) {
    std::vector<std::vector<std::uint32_t>>& bins = bins_[d];
    const SetUps& setUps = draws[d];
    if (bins.size() < tiles) bins.resize(tiles);
    for (auto& b : bins) b.clear();
    for (std::size_t slot = 0; slot < setUps.primitives.size(); ++slot) {
      if (setUps.keys[slot] == 0) continue;  // no pixel of the target
      const PixelRect& r = setUps.reach[slot];
      const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
      const int x1 = std::min(r.x1, width), y1 = std::min(r.y1, height);
      if (x0 >= x1 || y0 >= y1) continue;
      // The reach excludes x1 and y1, hence the - 1: an x1 of exactly kTileWidth ends in column 0,
      // not 1.
      for (int ty = y0 / kTileHeight; ty <= (y1 - 1) / kTileHeight; ++ty)
        for (int tx = x0 / kTileWidth; tx <= (x1 - 1) / kTileWidth; ++tx)
          bins[static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesX_) + static_cast<std::size_t>(tx)]
              .push_back(static_cast<std::uint32_t>(slot));
    }
  }
}

}  // namespace gpu::soft
