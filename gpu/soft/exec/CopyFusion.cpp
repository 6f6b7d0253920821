/*
 * Lets a full-screen copy share the tiles of the pass before it, and works out which of its pixels
 * its target already holds. begin() decides for one pass, copyTile() or copyDrawn() then copy each
 * tile's share, and end() records the outcome. runLone() handles a copy that runs as its own pass.
 * Both routes use lastCopy_, whose target stamp is empty until stored() sets it, so stored() must
 * follow the write before a later copy can skip anything.
 */
#include "gpu/soft/exec/CopyFusion.h"

#include <algorithm>

namespace gpu::soft {

bool CopyFusion::runLone(FullScreenPass& fullScreen, WorkerPool& workers, const Image& target, const DrawJob& lone,
                         ContentStamp contents, bool skipping, int cell) {
  // Asked before the reset below because it reads lastCopy_. A run that fails then leaves no
  // record.
  const FullScreenPass::SourceChanges* changes = copyChanges(target, lone, contents, skipping, cell);
  lastCopy_.reset();
  if (!fullScreen.run(workers, target, lone, changes)) return false;
  const SampledImage& source = lone.textures[0];
  if (skipping && contents.known() && source.contents.known())
    lastCopy_ = LastCopy{source.contents,     contents,   {}, target.width, target.height, source.image.width,
                         source.image.height, source.mode};
  return true;
}

bool CopyFusion::begin(FullScreenPass& fullScreen, const FollowingCopy* copy, const Image& target,
                       std::span<const DrawJob> draws, ContentStamp contents, const std::uint8_t* redrawn, int cellsX,
                       int cellsY, int cell) {
  copy_ = copy;
  fused_ = false;
  fusedCells_ = nullptr;
  if (!copy) return false;
  // Made here where each of its pixels reads one tile's texels alone; with the cells this pass
  // redraws where the copy's target holds the copy of the bytes it started from. Not where this
  // pass samples the copy's target: the copy would change it under the tiles still to come.
  const auto readsCopyTarget = [&] {
    for (const DrawJob& draw : draws)
      for (const SampledImage& texture : draw.textures)
        if (texture.image.data && texture.image.data == copy->target.data) return true;
    return false;
  };
  const SampledImage& source = copy->draw.textures[0];
  const bool fusable = copy->target.valid() && copy->target.data != target.data && source.image.data == target.data &&
                       source.image.width == target.width && source.image.height == target.height && !readsCopyTarget();
  const bool copySkips = fusable && redrawn && lastCopy_ && copy->contents.known() &&
                         lastCopy_->target == copy->contents && lastCopy_->source == contents &&
                         sameCopyLayout(*lastCopy_, copy->target, source);
  // Borrows the caller's flags, so they must stay alive until the last tile is copied.
  if (copySkips) copyChanges_ = {redrawn, cellsX, cellsY, cell};
  fused_ = fusable && fullScreen.prepareCopy(copy->target, copy->draw, copySkips ? &copyChanges_ : nullptr) &&
           fullScreen.fourToOne();
  fusedCells_ = fused_ && copySkips ? &copyChanges_ : nullptr;
  return fused_;
}

void CopyFusion::copyTile(const FullScreenPass& fullScreen, int tx, int ty, int tileWidth, int tileHeight) const {
  if (!fused_) return;
  // A tile 64 pixels wide at tx 1 gives copy pixels 16 to 31. The divisions truncate, so tile
  // sizes must be multiples of four or blocks would drift from their tiles.
  const PixelRect block{tx * (tileWidth / 4), ty * (tileHeight / 4),
                        std::min(copy_->target.width, (tx + 1) * (tileWidth / 4)),
                        std::min(copy_->target.height, (ty + 1) * (tileHeight / 4))};
  if (!block.empty()) fullScreen.copyBlock(copy_->target, copy_->draw, block, fusedCells_);
}

void CopyFusion::copyDrawn(const FullScreenPass& fullScreen, std::span<const PixelRect> drawn, int tx, int ty,
                           int tileWidth, int tileHeight) const {
  if (!fused_) return;
  if (!fusedCells_) return copyTile(fullScreen, tx, ty, tileWidth, tileHeight);
  // Pixel x reads texels 4x + 1 and 4x + 2 along each axis: those that read [x0, x1) are x from
  // (x0 - 2) / 4 rounded up to (x1 - 2) / 4 rounded down. Rectangles that meet in a block copy
  // its pixels twice, to the same bytes.
  const auto first = [](int t) { return t < 2 ? 0 : (t + 1) / 4; };
  // Drawn texels [5, 7) give 1 and 2: pixel 1 alone. Texels [3, 5) give 1 and 1, an empty block,
  // as no pixel reads them. The test for t < 2 is needed because division truncates towards zero:
  // t = 1 would otherwise end at 1 and take in pixel 0, which starts at texel 1.
  const auto end = [](int t) { return t < 2 ? 0 : (t - 2) / 4 + 1; };
  for (const PixelRect& r : drawn) {
    const PixelRect block{first(r.x0), first(r.y0), std::min(copy_->target.width, end(r.x1)),
                          std::min(copy_->target.height, end(r.y1))};
    if (!block.empty()) fullScreen.copyBlock(copy_->target, copy_->draw, block, nullptr);
  }
}

void CopyFusion::end(ContentStamp contents, bool keeping, bool skipping, const std::vector<std::uint8_t>* redrawn,
                     int cellsX, int cellsY, int width, int height) {
  // The fused copy has overwritten its target, so the old record is void even if no new one
  // follows. Without a fused copy it stays, for copyChanges() to combine with changes_.
  if (fused_) lastCopy_.reset();
  if (fused_ && skipping && copy_->contents.known() && contents.known()) {
    // As the copy's own pass records it: the source as this pass's write leaves it, if no other comes between.
    const SampledImage& source = copy_->draw.textures[0];
    // Version 7 is recorded as 8. This reads copy_, so it must come before copy_ is cleared.
    lastCopy_ = LastCopy{ContentStamp{contents.id, contents.version + 1},
                         copy_->contents,
                         {},
                         copy_->target.width,
                         copy_->target.height,
                         source.image.width,
                         source.image.height,
                         source.mode};
  }
  copy_ = nullptr;
  fused_ = false;
  fusedCells_ = nullptr;
  changes_.before = keeping ? contents : ContentStamp{};
  changes_.after = {};
  changes_.width = width, changes_.height = height, changes_.cellsX = cellsX, changes_.cellsY = cellsY;
  // Copied, since a later copy reads the flags after this pass is over. Empty cells make
  // copyChanges() ask for a full copy.
  if (redrawn)
    changes_.cells.assign(redrawn->begin(), redrawn->end());
  else
    changes_.cells.clear();
}

// Compares sizes, filters and addressing only; the callers compare the stamps.
bool CopyFusion::sameCopyLayout(const LastCopy& last, const Image& target, const SampledImage& source) {
  return last.width == target.width && last.height == target.height && last.sourceWidth == source.image.width &&
         last.sourceHeight == source.image.height && last.mode.minFilter == source.mode.minFilter &&
         last.mode.magFilter == source.mode.magFilter && last.mode.sAddress == source.mode.sAddress &&
         last.mode.tAddress == source.mode.tAddress;
}

const FullScreenPass::SourceChanges* CopyFusion::copyChanges(const Image& target, const DrawJob& draw,
                                                             ContentStamp contents, bool skipping, int cell) {
  const SampledImage& source = draw.textures[0];
  if (!skipping || !lastCopy_ || !contents.known() || lastCopy_->target != contents) return nullptr;
  const LastCopy& last = *lastCopy_;
  if (last.source.id != source.contents.id || !sameCopyLayout(last, target, source)) return nullptr;
  if (last.source == source.contents) {
    copyChanges_ = {nullptr, 0, 0, cell};
    return &copyChanges_;
  }
  // One tiled pass came between, and its redrawn cells are known.
  const Changes& c = changes_;
  // The stamps must chain: last copy read 7, the pass went from 7 to 8, the source is now at 8. A
  // source at 9 has changes not recorded here, so everything is copied.
  if (c.before != last.source || c.after != source.contents || c.cells.empty() || c.width != source.image.width ||
      c.height != source.image.height)
    return nullptr;
  // Points into changes_.cells, so it is good only until the next end() or forget().
  copyChanges_ = {c.cells.data(), c.cellsX, c.cellsY, cell};
  return &copyChanges_;
}

// A copy that began at version 4 gets target 5 from stored(4, 5). After stored(4, 6) the new bytes
// cannot be put down to the copy alone, so its record is dropped.
void CopyFusion::stored(ContentStamp before, ContentStamp after) {
  const bool next = before.known() && after.id == before.id && after.version == before.version + 1;
  if (changes_.before == before && next) changes_.after = after;
  if (lastCopy_ && lastCopy_->began == before) {
    if (next)
      lastCopy_->target = after;
    else
      lastCopy_.reset();
  }
}

// With both records gone, the next copy makes every pixel.
void CopyFusion::forget() {
  lastCopy_.reset();
  changes_.before = changes_.after = {};
  changes_.cells.clear();
}

}  // namespace gpu::soft
