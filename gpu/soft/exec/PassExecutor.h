#pragma once
// Runs a render pass: clears the target if asked, then draws each draw in order. Vertices are
// shaded and triangles set up once per draw, binned into tiles of the target, and the tiles are
// rasterised in parallel: a tile belongs to one thread, which applies the primitives in submission
// order, so the result is the same whatever the number of threads.
//
// A pass into the same target as an earlier one, with the target untouched since, redraws only
// what changed. A pixel's bytes are a function of the target's size and format, the clear, each
// draw's state (programs, blend, bound textures' contents, sampler, uniforms) and the ordered
// set-ups of the primitives that draw it; where all of those are the same, the pixel already holds
// the bytes a redraw would give and is left alone. So only the pixels that the changed set-ups
// draw, now or in the last pass, are redrawn (a glyph only where its coverage map is not zero),
// in a few rectangles per tile. A glyph redrawn with the same uv set-up (only its colour or alpha
// changed, or a neighbour's) blends from the coverage map kept since it was last drawn there
// (CoverageMapStore). With the reference kernels for primitives, a
// tiled pass goes to the ReferenceExecutor instead, which redraws everything and keeps nothing.
//
// A quarter-size copy of the target that comes next (the bloom's downsample) is made by the same
// tile tasks (CopyFusion).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/soft/exec/ChangeTracking.h"
#include "gpu/soft/exec/CopyFusion.h"
#include "gpu/soft/exec/CoverageMaps.h"
#include "gpu/soft/exec/DirtyCells.h"
#include "gpu/soft/exec/ReferenceExecutor.h"
#include "gpu/soft/exec/SetUpReuse.h"
#include "gpu/soft/exec/SetUps.h"
#include "gpu/soft/exec/TileBins.h"
#include "gpu/soft/kernels/FullScreenPass.h"
#include "gpu/soft/kernels/ReferenceKernels.h"
#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/sched/WorkerPool.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

class PassExecutor {
 public:
  // Clear value in the target's byte order.
  using ClearBytes = std::array<std::uint8_t, 4>;

  using FollowingCopy = CopyFusion::FollowingCopy;

  // `contents` names the target's texture and version as the pass starts; an unknown one (id 0)
  // is drawn whole. With `copy`, returns whether the pass made that copy too, each tile's part of
  // it as soon as the tile is drawn, while its texels are still in cache (the same bytes as the
  // copy's own pass); if not, the caller runs the copy.
  bool run(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear, std::span<const DrawJob> draws,
           ContentStamp contents = {}, const FollowingCopy* copy = nullptr);
  // After the pass: the target's stamp as given to run and as its own write left it. Only a
  // version one past `before` says no other write came between, and lets the next pass keep cells.
  void stored(ContentStamp before, ContentStamp after);

  // Shades with the per-pixel reference kernels only, so tests can hold the fast ones against them;
  // or only the given ones (primitives, the full-screen copy, the post pass).
  void useReferenceKernels(bool reference) { useReferenceKernels(reference ? Kernels::Every : Kernels{}); }
  void useReferenceKernels(Kernels kernels) {
    referencePrimitives_ = includes(kernels, Kernels::Primitives);
    fullScreenCopy_ = !includes(kernels, Kernels::Downsample);
    fullScreenPost_ = !includes(kernels, Kernels::Post);
  }
  // Off: every pass redraws its whole target from scratch (no glyph alpha kept either), as the
  // reference kernels always do.
  void useChangeSkipping(bool skipping) { skipping_ = skipping; }
  // Cells of the last tiled pass that were redrawn, and all its cells.
  std::size_t redrawnCells() const { return redrawnCells_; }
  std::size_t cells() const { return static_cast<std::size_t>(cellsX_) * static_cast<std::size_t>(cellsY_); }

 private:
  // What a draw's pixels depend on besides its primitives.
  struct DrawState {
    Program vertex, fragment;
    BlendState blend;
    std::array<SampledImage, 2> textures;
    PostU uniforms;
  };
  // The last pass into one target texture: what it depended on, and its set-ups. The set-ups are
  // double-buffered so that a pass sets up into the older pair's storage.
  struct History {
    std::uint64_t target = 0;   // texture id, 0 for a free slot
    std::uint64_t version = 0;  // the target's version once the pass's write was counted, 0 before
    bool pending = false;       // run, not yet stored
    Image geometry;
    std::optional<ClearBytes> clear;
    std::vector<DrawState> draws;
    std::array<std::vector<SetUps>, 2> frames;
    int current = 0;  // frames[current] holds the last pass's set-ups
    std::uint64_t lastUse = 0;
  };

  // The lone full-screen draw (f_copy or f_post) of a pass, where FullScreenPass runs it.
  bool runFullScreen(WorkerPool& workers, const Image& target, std::span<const DrawJob> draws, ContentStamp contents);
  bool runTiled(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear,
                std::span<const DrawJob> draws, ContentStamp contents, const FollowingCopy* copy);
  // Drops every pass's history and copy record, so the next passes draw whole.
  void forget();
  History& historyFor(std::uint64_t target);
  bool unchangedInputs(const History& h, const Image& target, const std::optional<ClearBytes>& clear,
                       std::span<const DrawJob> draws) const;
  bool firstDrawCovers(std::span<const DrawJob> draws, const PixelRect& rect, int tile) const;
  // Starts fetching the coverage-map values the tile's glyphs will blend within `rect`.
  void prefetchMaps(std::span<const DrawJob> draws, int tile, const PixelRect& rect) const;
  void drawRect(std::span<const DrawJob> draws, const std::optional<ClearBytes>& clear, int tile,
                const PixelRect& rect) const;
  // The pixels of the tile the changed set-ups draw, now or in the last pass, in rectangles.
  void drawDirtyRects(std::span<const DrawJob> draws, const std::optional<ClearBytes>& clear, int tile,
                      const PixelRect& whole, unsigned worker);
  void binDirty(const std::vector<SetUps>& before, const std::vector<SetUps>& now);

  Image target_;
  int cellsX_ = 0, cellsY_ = 0;
  const std::vector<SetUps>* setUps_ = nullptr;  // Not owned: the running pass's history frame.
  SetUpReuse setUpReuse_;
  TileBins bins_;
  std::array<History, 4> histories_;
  std::uint64_t uses_ = 0;
  ChangeTracker tracker_;
  std::size_t redrawnCells_ = 0;
  std::vector<std::vector<PixelRect>> dirtyByTile_;  // what the changed set-ups draw, by tile
  // Per worker: a tile's rectangles to draw, and the list they are made from.
  struct TileScratch {
    std::vector<PixelRect> rects, work;
  };
  std::vector<TileScratch> scratch_;
  CoverageMapStore maps_;
  CopyFusion copies_;

  // Kernel choices: the tiled passes' (the reference executor's), and whether the full-screen copy
  // and post pass run in FullScreenPass or as tiled primitives.
  bool referencePrimitives_ = false;
  bool fullScreenCopy_ = true, fullScreenPost_ = true;
  bool skipping_ = true;
  FullScreenPass fullScreen_;
  ReferenceExecutor reference_;
};

}  // namespace gpu::soft
