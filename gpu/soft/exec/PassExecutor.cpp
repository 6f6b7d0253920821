/*
 * Draws a pass into an image by one of three routes: a lone full-screen draw may go to the
 * full-screen kernels, a pass with reference primitives goes to the reference executor, and the
 * rest is drawn in tiles. The tiled route looks up the last pass kept for the same target and,
 * where its inputs match, redraws only rectangles around what the changed set-ups draw. Set-ups,
 * bins and coverage maps are complete before the tile tasks start, since those tasks share them. A
 * pass kept by run() can be compared against only once stored() has confirmed the target's new
 * version.
 */
#include "gpu/soft/exec/PassExecutor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gpu/soft/exec/DirtyCells.h"
#include "gpu/soft/shaders/FragmentKernels.h"
#include "gpu/soft/shaders/GlyphKernel.h"

namespace gpu::soft {
namespace {

bool sameImage(const SampledImage& a, const SampledImage& b) {
  // Unbound on both sides, or one texture at one version, sampled alike.
  if (!a.image.data || !b.image.data) return !a.image.data && !b.image.data;
  // Contents that are not known never match, not even themselves, so a draw with such a texture
  // makes the whole target be redrawn.
  return a.contents.known() && a.contents == b.contents && a.image.data == b.image.data &&
         a.image.width == b.image.width && a.image.height == b.image.height && a.image.rowBytes == b.image.rowBytes &&
         a.image.bgra == b.image.bgra && a.mode.minFilter == b.mode.minFilter && a.mode.magFilter == b.mode.magFilter &&
         a.mode.sAddress == b.mode.sAddress && a.mode.tAddress == b.mode.tAddress;
}

bool sameBlend(const BlendState& a, const BlendState& b) {
  return a.enabled == b.enabled && a.rgbOperation == b.rgbOperation && a.alphaOperation == b.alphaOperation &&
         a.sourceRGB == b.sourceRGB && a.sourceAlpha == b.sourceAlpha && a.destinationRGB == b.destinationRGB &&
         a.destinationAlpha == b.destinationAlpha;
}

// The pixels two rectangles share.
PixelRect overlap(const PixelRect& a, const PixelRect& b) {
  // Rectangles that do not meet give a reversed result, which the callers test with empty() before
  // use: x ranges 0 to 8 and 12 to 20 give x0 = 12 and x1 = 8.
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
}  // namespace

PassExecutor::History& PassExecutor::historyFor(std::uint64_t target) {
  // Without a match the least recently used slot is taken over. A target of 0 matches nothing, so
  // a pass that keeps no history still borrows a slot for its set-ups and pushes out what it held.
  History* slot = &histories_[0];
  for (History& h : histories_) {
    if (target != 0 && h.target == target) {
      slot = &h;
      break;
    }
    if (h.lastUse < slot->lastUse) slot = &h;
  }
  if (slot->target != target || target == 0) {
    slot->target = 0;
    slot->version = 0;
    slot->pending = false;
  }
  slot->lastUse = ++uses_;
  return *slot;
}

bool PassExecutor::unchangedInputs(const History& h, const Image& target, const std::optional<ClearBytes>& clear,
                                   std::span<const DrawJob> draws) const {
  const Image& g = h.geometry;
  if (g.data != target.data || g.width != target.width || g.height != target.height || g.rowBytes != target.rowBytes ||
      g.bgra != target.bgra || h.clear != clear || h.draws.size() != draws.size())
    return false;
  // Vertex ranges and bytes are not compared here: they may change without forcing a full redraw,
  // because the set-ups made from them are compared later.
  for (std::size_t d = 0; d < draws.size(); ++d) {
    const DrawState& s = h.draws[d];
    const DrawJob& j = draws[d];
    // The uniforms are compared as bytes, so two encodings of an equal value can cost a redraw but
    // never hide a change.
    if (s.vertex != j.vertex || s.fragment != j.fragment || !sameBlend(s.blend, j.blend) ||
        std::memcmp(&s.uniforms, &j.uniforms, sizeof(PostU)) != 0)
      return false;
    for (std::size_t t = 0; t < s.textures.size(); ++t)
      if (!sameImage(s.textures[t], j.textures[t])) return false;
  }
  return true;
}

// Whether the first primitive of the pass's first draw to reach the rectangle overwrites all of
// it, unblended, so a clear of it would never be seen.
bool PassExecutor::firstDrawCovers(std::span<const DrawJob> draws, const PixelRect& rect, int tile) const {
  if (draws.empty() || draws[0].blend.enabled) return false;
  const SetUps& setUps = (*setUps_)[0];
  for (std::uint32_t slot : bins_.slots(0, tile)) {
    const Primitive& p = setUps.primitives[slot];
    if (p.bounds.x0 >= rect.x1 || p.bounds.x1 <= rect.x0 || p.bounds.y0 >= rect.y1 || p.bounds.y1 <= rect.y0) continue;
    // The first primitive to reach the rectangle decides: if it leaves a part bare the clear is
    // kept, even where later primitives would fill the rest. An unneeded clear costs time, not
    // correct pixels.
    if (p.bounds.x0 > rect.x0 || p.bounds.y0 > rect.y0 || p.bounds.x1 < rect.x1 || p.bounds.y1 < rect.y1) return false;
    return p.kind == Primitive::Kind::Rectangle || triangleCovers(p, rect);
  }
  return false;
}

// The maps lie spread over their store and come from memory: fetched one glyph after another as
// each blends, their lines cost a good part of the blend. Asked for all at once, into the
// second-level cache, before the rectangle's clear, they can arrive while it runs.
void PassExecutor::prefetchMaps(std::span<const DrawJob> draws, int tile, const PixelRect& rect) const {
  for (std::size_t d = 0; d < draws.size(); ++d) {
    const SetUps& setUps = (*setUps_)[d];
    for (std::uint32_t slot : bins_.slots(d, tile)) {
      const std::uint16_t* values = setUps.maps[slot].values;
      const PixelRect& r = setUps.reach[slot];
      const PixelRect clip = overlap(rect, setUps.drawn(slot));
      if (!values || clip.empty()) continue;
      // The map's rows are as wide as the glyph's reach, not the clip: with a reach 10 wide, the
      // value 3 right and 2 down of its corner is at index 23.
      const auto width = static_cast<std::size_t>(r.x1 - r.x0);
      auto at = [&](int x, int y) {
        return reinterpret_cast<const char*>(values + static_cast<std::size_t>(y - r.y0) * width +
                                             static_cast<std::size_t>(x - r.x0));
      };
      // The clip's rows are one run of the map, whole rows apart from the first and last.
      const char* last = at(clip.x1 - 1, clip.y1 - 1);
      // Steps of 64 bytes start wherever the clip does, so they can pass over the cache line of
      // the last value, which is therefore asked for by itself. From byte 60 to byte 130 the steps
      // touch 60 and 124, but 130 lies in the line that begins at 128.
      for (const char* line = at(clip.x0, clip.y0); line <= last; line += 64) __builtin_prefetch(line, 0, 2);
      __builtin_prefetch(last, 0, 2);
    }
  }
}

void PassExecutor::drawRect(std::span<const DrawJob> draws, const std::optional<ClearBytes>& clear, int tile,
                            const PixelRect& rect) const {
  const Image& target = target_;
  const int tileEnd =
      std::min(target.width, (tile % bins_.tilesX() + 1) * kTileWidth);  // this thread's pixels of a row
  if (clear && !firstDrawCovers(draws, rect, tile)) {
    // Holds one tile's row of clear colour; the copy below stays inside it only while the
    // rectangle is no wider than a tile, as both callers ensure.
    std::uint8_t pattern[4 * kTileWidth];
    for (int x = 0; x < kTileWidth; ++x) std::memcpy(pattern + 4 * x, clear->data(), 4);
    const std::size_t bytes = 4 * static_cast<std::size_t>(rect.x1 - rect.x0);
    for (int y = rect.y0; y < rect.y1; ++y)
      std::memcpy(target.row(y) + 4 * static_cast<std::size_t>(rect.x0), pattern, bytes);
  }
  for (std::size_t d = 0; d < draws.size(); ++d) {
    const SetUps& setUps = (*setUps_)[d];
    for (std::uint32_t slot : bins_.slots(d, tile)) {
      const Primitive& p = setUps.primitives[slot];
      const PixelRect& r = setUps.reach[slot];
      const PixelRect clip = overlap(rect, setUps.drawn(slot));
      if (clip.empty()) continue;
      if (const std::uint16_t* values = setUps.maps[slot].values) {
        shadeGlyphFromAlphaMap(p, GlyphAlphaMap{values, r, r.x1 - r.x0}, clip, target,
                               tileEnd);  // at this glyph's place
      } else {
        shadePrimitive(draws[d], p, clip, target);
      }
    }
  }
}

void PassExecutor::drawDirtyRects(std::span<const DrawJob> draws, const std::optional<ClearBytes>& clear, int tile,
                                  const PixelRect& whole, unsigned worker) {
  // Each worker has its own scratch, so no lock is needed. The rectangles stay in it after the
  // return, for copyDrawn to read in the same task.
  TileScratch& s = scratch_[worker];
  dirtyRectangles(dirtyByTile_[static_cast<std::size_t>(tile)], whole, s.rects, s.work);
  for (const PixelRect& rect : s.rects) {
    prefetchMaps(draws, tile, rect);
    drawRect(draws, clear, tile, rect);
  }
}

// The pixels each changed set-up draws, now or last pass, by the tiles they lie in.
void PassExecutor::binDirty(const std::vector<SetUps>& before, const std::vector<SetUps>& now) {
  dirtyByTile_.resize(static_cast<std::size_t>(bins_.tiles()));
  for (std::vector<PixelRect>& rects : dirtyByTile_) rects.clear();
  const int tilesX = bins_.tilesX(), tilesY = bins_.tiles() / std::max(1, tilesX);
  // A changed glyph can count twice, at its old place to remove it and at its new one to draw it;
  // the slot number belongs to the frame that c.before picks.
  for (const ChangeTracker::Changed& c : tracker_.changed()) {
    const SetUps& setUps = (c.before ? before : now)[c.draw];
    const PixelRect r = overlap(setUps.drawn(c.slot), PixelRect{0, 0, target_.width, target_.height});
    if (r.empty()) continue;
    // The ends are exclusive, hence the minus one: a rectangle with y1 equal to kTileHeight stays
    // in the first row of tiles. It is listed uncut in each tile it meets, and dirtyRectangles
    // cuts it to the tile.
    for (int ty = r.y0 / kTileHeight; ty <= std::min(tilesY - 1, (r.y1 - 1) / kTileHeight); ++ty)
      for (int tx = r.x0 / kTileWidth; tx <= std::min(tilesX - 1, (r.x1 - 1) / kTileWidth); ++tx)
        dirtyByTile_[static_cast<std::size_t>(ty * tilesX + tx)].push_back(r);
  }
}

bool PassExecutor::run(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear,
                       std::span<const DrawJob> draws, ContentStamp contents, const FollowingCopy* copy) {
  if (!target.valid() || runFullScreen(workers, target, draws, contents)) return false;
  // Tested after the full-screen route, so a lone full-screen draw can still use its fast kernel
  // while primitives are on the reference one.
  if (referencePrimitives_) {
    // What the fast path kept no longer describes the targets the reference executor writes.
    forget();
    reference_.run(workers, target, clear, draws);
    return false;
  }
  return runTiled(workers, target, clear, draws, contents, copy);
}

void PassExecutor::forget() {
  for (History& h : histories_) h.target = 0, h.version = 0, h.pending = false;
  copies_.forget();
}

bool PassExecutor::runFullScreen(WorkerPool& workers, const Image& target, std::span<const DrawJob> draws,
                                 ContentStamp contents) {
  if (draws.size() != 1) return false;
  const DrawJob& lone = draws[0];
  // A lone full-screen draw writes every pixel, so the clear is never seen.
  if (lone.fragment == Program::FCopy) {
    if (!fullScreenCopy_) copies_.forget();  // the copy's target is rewritten whole
    return fullScreenCopy_ && copies_.runLone(fullScreen_, workers, target, lone, contents, skipping_, kCellSize);
  }
  return fullScreenPost_ && fullScreen_.run(workers, target, lone);
}

bool PassExecutor::runTiled(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear,
                            std::span<const DrawJob> draws, ContentStamp contents, const FollowingCopy* copy) {
  target_ = target;
  cellsX_ = (target.width + kCellSize - 1) / kCellSize;
  cellsY_ = (target.height + kCellSize - 1) / kCellSize;

  const bool keeping = skipping_ && contents.known();
  History& h = historyFor(keeping ? contents.id : 0);
  const bool canSkip =
      keeping && h.target == contents.id && h.version == contents.version && unchangedInputs(h, target, clear, draws);
  // The older frame is overwritten while the last pass's is read: with current at 0, now is
  // frames[1] and before is frames[0].
  std::vector<SetUps>& now = h.frames[static_cast<std::size_t>(h.current ^ 1)];
  const std::vector<SetUps>& before = h.frames[static_cast<std::size_t>(h.current)];
  // Grown but never shrunk: a pass of 2 draws after one of 5 keeps entries 2 to 4 for their
  // storage, and they are emptied below.
  if (now.size() < draws.size()) now.resize(draws.size());
  // Without a comparison every reach is found at set-up; with one, matches take their twin's.
  // Pairs with the bytes of one of the last pass's take its set-ups, keys and reach as they are.
  for (std::size_t d = 0; d < draws.size(); ++d)
    setUpReuse_.prepare(workers, draws[d], target.width, target.height, now[d], !canSkip,
                        canSkip ? &before[d] : nullptr, keeping);
  // Set-ups of draws beyond this pass's are none: the next comparison sees only this pass's.
  for (std::size_t d = draws.size(); d < now.size(); ++d)
    now[d].primitives.clear(), now[d].keys.clear(), now[d].reach.clear(), now[d].from.clear(),
        now[d].pairHashes.clear();
  setUps_ = &now;

  const std::size_t cellCount = static_cast<std::size_t>(cellsX_) * static_cast<std::size_t>(cellsY_);
  if (canSkip) {
    redrawnCells_ = tracker_.mark(workers, draws, before, now, target.width, target.height, kCellSize);
  } else {
    redrawnCells_ = cellCount;
  }

  const std::uint8_t* redrawn = canSkip ? tracker_.cells().data() : nullptr;
  const bool fused = fullScreenCopy_ &&
                     copies_.begin(fullScreen_, copy, target, draws, contents, redrawn, cellsX_, cellsY_, kCellSize);
  static_assert(kTileWidth % 4 == 0 && kTileHeight % 4 == 0 && kCellSize % 4 == 0,
                "copied blocks lie in one tile and cell");
  auto tile = [&](int index, unsigned worker) {
    const int tx = index % bins_.tilesX(), ty = index / bins_.tilesX();
    const PixelRect whole{tx * kTileWidth, ty * kTileHeight, std::min(target.width, (tx + 1) * kTileWidth),
                          std::min(target.height, (ty + 1) * kTileHeight)};
    if (canSkip) {
      drawDirtyRects(draws, clear, index, whole, worker);
      copies_.copyDrawn(fullScreen_, scratch_[worker].rects, tx, ty, kTileWidth, kTileHeight);
    } else {
      prefetchMaps(draws, index, whole);
      drawRect(draws, clear, index, whole);
      copies_.copyTile(fullScreen_, tx, ty, kTileWidth, kTileHeight);
    }
  };
  // Binned first, as binDirty and the tile tasks take the tile grid from bins_. The span leaves
  // out entries of now beyond this pass's draws.
  bins_.bin(std::span<const SetUps>(now.data(), draws.size()), target.width, target.height);
  // With skipping off every slot still gets an empty map reference, because drawRect and
  // prefetchMaps index maps by slot and would otherwise read those left from an earlier pass.
  if (skipping_)
    maps_.find(workers, draws, now, canSkip ? &before : nullptr, {redrawn, cellsX_, kCellSize}, target.width,
               target.height);
  else
    for (std::size_t d = 0; d < draws.size(); ++d) now[d].maps.assign(now[d].primitives.size(), SetUps::MapRef{});
  if (canSkip) binDirty(before, now);
  // Sized before the tasks run, so that no worker moves the vector under another.
  if (scratch_.size() < WorkerPool::kMaxThreads) scratch_.resize(WorkerPool::kMaxThreads);
  if (!canSkip || redrawnCells_ > 0 || copies_.needsEveryTile()) workers.run(bins_.tiles(), IndexTask(tile));
  copies_.end(contents, keeping, skipping_, canSkip ? &tracker_.cells() : nullptr, cellsX_, cellsY_, target.width,
              target.height);

  h.current ^= 1;
  h.target = keeping ? contents.id : 0;
  // Version 0 and pending hold the history back until stored() supplies the version that the
  // pass's own write produced.
  h.version = 0;
  h.pending = keeping;
  h.geometry = target;
  h.clear = clear;
  h.draws.resize(draws.size());
  for (std::size_t d = 0; d < draws.size(); ++d)
    h.draws[d] = DrawState{draws[d].vertex, draws[d].fragment, draws[d].blend, draws[d].textures, draws[d].uniforms};
  return fused;
}

void PassExecutor::stored(ContentStamp before, ContentStamp after) {
  copies_.stored(before, after);
  for (History& h : histories_) {
    if (h.target != before.id || !h.pending || !before.known()) continue;
    h.pending = false;
    // For example, version 7 before and 8 after keeps the history under 8; 9 after means another
    // write came between, and the history is dropped.
    if (after.id == before.id && after.version == before.version + 1)
      h.version = after.version;
    else
      h.target = 0;
  }
}

}  // namespace gpu::soft
