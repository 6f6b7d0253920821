#pragma once
// Which cells of a target a tiled pass must redraw, compared with the last pass into it under the
// same inputs. A cell is kept when the set-ups touching it now are, in order, exactly those that
// touched it before. Every set-up of this pass is matched to an identical one of the last (same
// draw, same bytes; identical set-ups touch the same cells). The cells of a set-up without a match,
// of a previous one left without a match, and of a match that comes before an earlier set-up's
// match in the previous order are redrawn; every other cell then sees the same sequence as before.
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/soft/exec/SetUps.h"
#include "gpu/soft/sched/WorkerPool.h"

namespace gpu::soft {

class ChangeTracker {
 public:
  // A set-up whose pixels are redrawn: one of this pass's (`before` false) or of the last one's.
  struct Changed {
    std::uint32_t draw, slot;
    bool before;
  };

  // Marks the cells (`cell` pixels square) of a `width` x `height` target that this pass's set-ups
  // `now` redraw against the last pass's `before`; finds the reach of each set-up without a twin.
  // Returns how many cells are redrawn.
  std::size_t mark(WorkerPool& workers, std::span<const DrawJob> draws, const std::vector<SetUps>& before,
                   std::vector<SetUps>& now, int width, int height, int cell);
  // Per cell, row by row: redrawn by the last pass marked.
  const std::vector<std::uint8_t>& cells() const { return dirty_; }
  // The set-ups whose pixels the last pass marked redraws: every pixel outside what those draw
  // (SetUps::drawn) sees the same set-ups in the same order as before. Of a set-up whose colour
  // alone changed, both selves.
  const std::vector<Changed>& changed() const { return changed_; }
  int cellsX() const { return cellsX_; }

 private:
  struct TableEntry {
    std::uint64_t key = 0;  // 0: empty
    std::uint32_t draw = 0, slot = 0;
  };
  struct Slot {
    std::uint32_t draw, slot;
  };
  void markDirty(const PixelRect& bounds, Changed changed);
  // Matches the set-ups taken from the last pass to their sources and indexes the rest of those.
  void matchTaken(const std::vector<SetUps>& before, std::vector<SetUps>& now);
  // Matches the other set-ups by key, in order, marking those out of order; the rest are unmatched_.
  void matchByKey(const std::vector<SetUps>& before, std::vector<SetUps>& now);
  // The reach of the unmatched set-ups: their former selves' where only the colour changed.
  void reachOfUnmatched(WorkerPool& workers, std::span<const DrawJob> draws, const std::vector<SetUps>& before,
                        std::vector<SetUps>& now);

  std::vector<std::uint8_t> dirty_;
  int width_ = 0, height_ = 0, cell_ = 16, cellsX_ = 0;
  std::vector<TableEntry> table_;       // the previous pass's set-ups by key
  std::vector<std::uint8_t> matched_;   // per previous set-up: one of this pass's is the same
  std::vector<std::uint32_t> offsets_;  // first global index of each previous draw's set-ups
  std::vector<Slot> unmatched_;         // this pass's set-ups without a twin in the last
  std::vector<Changed> changed_;
};

}  // namespace gpu::soft
