#pragma once
// The store of glyph coverage maps: each glyph a tiled pass draws gets the map of its coverage,
// kept from an earlier pass when one with the same reach, uv planes, atlas contents and sampler
// was drawn there, else made now (in parallel) while the budget allows, so that a glyph redrawn
// with the same uv set-up (only its colour or alpha changed, or a neighbour's) blends from the map
// instead of sampling the atlas again. A glyph on screen but not redrawn keeps its map for when it
// is; maps of glyphs gone from the screen are kept within a share of the budget, and their storage
// goes to new maps, that of the glyph gone longest first.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/soft/exec/SetUps.h"
#include "gpu/soft/sched/WorkerPool.h"

namespace gpu::soft {

class CoverageMapStore {
 public:
  // The cells a pass redraws, rows of `cellsX` flags of `cellSize` pixels; `flags` null: all.
  struct Redrawn {
    const std::uint8_t* flags;  // Not owned: the change tracker's, through the call
    int cellsX, cellSize;
  };

  // Fills `now[d].maps` for the pass's glyph draws (the others get none), each with the pixels
  // its map is not zero in. `before` (not owned, may
  // be null): the last pass's set-ups where this pass compares with them; a glyph's former self
  // passes its map on.
  void find(WorkerPool& workers, std::span<const DrawJob> draws, std::vector<SetUps>& now,
            const std::vector<SetUps>* before, Redrawn redrawn, int width, int height);

 private:
  // A glyph's coverage map, kept from pass to pass while a glyph with that set-up is on screen,
  // and for a while after, for when one comes back.
  struct AlphaMap {
    std::uint64_t key = 0;
    PixelRect reach;              // relative to its anchor pixel
    std::array<Plane, 2> planes;  // u and v, origins relative to it: the atlas's coverage, before the colour's alpha
    ContentStamp atlas;
    SamplerMode mode;
    std::vector<std::uint16_t> values;
    PixelRect inked;               // where values are not zero, relative to the anchor as the reach
    std::uint64_t lastPass = 0;    // 0: free
    std::uint32_t generation = 0;  // counts the glyphs the storage has held
    bool ready = false;
  };
  // Maps whose storage a new one may take: a heap with the one unused longest (its last pass as
  // this pass began) on top.
  struct FreeMap {
    std::uint64_t lastPass;
    std::int32_t map;
  };
  struct Maker {
    std::uint32_t draw, slot;
    std::int32_t map;
  };

  // Rebuilds the index and the free heap as the pass begins, and the share kept for glyphs gone.
  void beginPass(int width, int height);
  void insert(std::int32_t map);
  void popFree();
  // The map of a glyph's former self (1 + its slot in draw `d` of `before`, 0: none) if its storage
  // has held no other glyph since; -1: none.
  std::int32_t former(const std::vector<SetUps>* before, std::size_t d, std::uint32_t from) const;
  // The map in the index with this key, anchored reach, planes and atlas; -1: none.
  std::int32_t indexed(std::uint64_t key, const PixelRect& reach, const std::array<Plane, 2>& planes,
                       const SampledImage& atlas) const;
  // Storage for a new map of `storage` values: a new map or a free one's; -1: none within the budget.
  std::int32_t allocate(std::size_t storage, bool& grown);

  std::vector<AlphaMap> alphaMaps_;
  std::vector<std::int32_t> alphaIndex_;  // by key, rebuilt every pass
  std::vector<FreeMap> freeMaps_;
  std::vector<Maker> makers_;
  std::size_t alphaValues_ = 0;                   // storage of all maps, free ones too
  std::size_t retained_ = 0, retainedShare_ = 0;  // storage of maps gone from the screen, and its most
  std::uint64_t passes_ = 0;
};

}  // namespace gpu::soft
