#pragma once
// The full-screen copies (f_copy: the bloom's downsample) and what they can skip. A quarter-size
// copy of a tiled pass's target that comes right after it is made by the same tile tasks, each
// tile's part right after the tile is drawn: its texels are then still in the thread's cache,
// where the copy's own pass would read them back from memory. A copy into a target that holds the
// last copy of the same source copies again only the pixels that read cells redrawn since.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/soft/kernels/FullScreenPass.h"
#include "gpu/soft/sched/WorkerPool.h"

namespace gpu::soft {

class CopyFusion {
 public:
  // A full-screen copy (f_copy, the only draw of its pass) of a pass's target that comes right
  // after it, with its target and that target's stamp as the copy begins.
  struct FollowingCopy {
    Image target;
    DrawJob draw;
    ContentStamp contents;
  };

  // A pass of one f_copy: whether FullScreenPass ran it, with the changes it may skip.
  bool runLone(FullScreenPass& fullScreen, WorkerPool& workers, const Image& target, const DrawJob& lone,
               ContentStamp contents, bool skipping, int cell);
  // Before a tiled pass's tiles: whether it makes `copy` (not owned, may be null) too. `redrawn`
  // (not owned): the cells this pass redraws, rows of `cellsX`; null when it draws everything.
  bool begin(FullScreenPass& fullScreen, const FollowingCopy* copy, const Image& target, std::span<const DrawJob> draws,
             ContentStamp contents, const std::uint8_t* redrawn, int cellsX, int cellsY, int cell);
  // Whether the tiles must run for the copy even where the pass redraws nothing.
  bool needsEveryTile() const { return fused_ && !fusedCells_; }
  // The copy's part of the tile (tx, ty) of `tileWidth` x `tileHeight` pixels, after it is drawn.
  void copyTile(const FullScreenPass& fullScreen, int tx, int ty, int tileWidth, int tileHeight) const;
  // The same after a tile drew only `drawn` (its pixels every change reaches): where the copy's
  // target holds the last copy, only the pixels that read a drawn one, else the tile's part.
  void copyDrawn(const FullScreenPass& fullScreen, std::span<const PixelRect> drawn, int tx, int ty, int tileWidth,
                 int tileHeight) const;
  // After the tiled pass into a target `keeping` its history: records what it changed.
  void end(ContentStamp contents, bool keeping, bool skipping, const std::vector<std::uint8_t>* redrawn, int cellsX,
           int cellsY, int width, int height);
  void stored(ContentStamp before, ContentStamp after);
  void forget();

 private:
  // What the last tiled pass into a known target changed, for a copy that reads that target
  // next: its stamps before and (once stored) after, and its redrawn cells (empty: all of them).
  struct Changes {
    ContentStamp before, after;
    std::vector<std::uint8_t> cells;
    int cellsX = 0, cellsY = 0, width = 0, height = 0;
  };
  // The last full-screen copy: what it read, its target's stamp as it began and (once stored)
  // after, and what else its bytes depend on.
  struct LastCopy {
    ContentStamp source, began, target;
    int width, height, sourceWidth, sourceHeight;
    SamplerMode mode;
  };
  // The source changes a copy into `target` may take (no cells: its source did not change at
  // all), or null when it must copy everything.
  const FullScreenPass::SourceChanges* copyChanges(const Image& target, const DrawJob& draw, ContentStamp contents,
                                                   bool skipping, int cell);
  // Whether a copy into `target` from `source` is laid out as the last one was.
  static bool sameCopyLayout(const LastCopy& last, const Image& target, const SampledImage& source);

  Changes changes_;
  std::optional<LastCopy> lastCopy_;
  FullScreenPass::SourceChanges copyChanges_{};
  const FollowingCopy* copy_ = nullptr;  // Not owned: the running tiled pass's, while fused_
  bool fused_ = false;
  const FullScreenPass::SourceChanges* fusedCells_ = nullptr;  // Not owned: &copyChanges_ or null
};

}  // namespace gpu::soft
