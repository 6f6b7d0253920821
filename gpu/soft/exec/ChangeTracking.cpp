/*
 * Finds the cells of a target that need redrawing by pairing this pass's set-ups with those of the
 * last. The steps in mark() must run in order: pairs already recorded in SetUps::from are claimed,
 * the rest are looked up by key, and what is still unpaired gets its reach on the workers. State
 * passes between them through matched_ and offsets_, which tell the previous set-ups already
 * taken, table_, which indexes those left over, and unmatched_, which collects this pass's
 * remainder. Set-ups with key 0 are skipped throughout.
 */
#include "gpu/soft/exec/ChangeTracking.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/soft/shaders/GlyphKernel.h"

namespace gpu::soft {
namespace {
// A hash of what a rectangle's reach depends on besides the draw state; never 0.
std::uint64_t reachKey(const Primitive& p) {
  // The hash only narrows the search, and sameReachInputs decides. The primitive's kind is left
  // out because only rectangles are entered or looked up.
  std::uint64_t h = 0x13198A2E03707344ull;
  auto add = [&](std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  // Going through uint32_t stops a negative coordinate from spreading its sign into the other
  // half: x0 = 1, y0 = -1 packs to 0x00000001FFFFFFFF.
  add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.bounds.x0)) << 32 |
      static_cast<std::uint32_t>(p.bounds.y0));
  add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.bounds.x1)) << 32 |
      static_cast<std::uint32_t>(p.bounds.y1));
  for (std::size_t n : {0u, 1u}) {
    const Plane& q = p.planes[n];
    add(static_cast<std::uint64_t>(q.kind));
    for (float f : {q.base, q.dx, q.dy, q.ox, q.oy}) add(std::bit_cast<std::uint32_t>(f));
  }
  add(constantColour(p));
  // A key of 0 means an empty table entry, so a hash of 0 is stored as 1.
  return h != 0 ? h : 1;
}

bool sameReachInputs(const Primitive& a, const Primitive& b) {
  return a.kind == b.kind && a.bounds.x0 == b.bounds.x0 && a.bounds.y0 == b.bounds.y0 && a.bounds.x1 == b.bounds.x1 &&
         a.bounds.y1 == b.bounds.y1 && a.planes[0].sameBits(b.planes[0]) && a.planes[1].sameBits(b.planes[1]) &&
         constantColour(a) == constantColour(b);
}
}  // namespace

std::size_t ChangeTracker::mark(WorkerPool& workers, std::span<const DrawJob> draws, const std::vector<SetUps>& before,
                                std::vector<SetUps>& now, int width, int height, int cell) {
  width_ = width, height_ = height, cell_ = cell;
  // Rounded up so that a partial cell at the edge counts: 100 pixels in cells of 16 give 115 / 16
  // = 7 columns.
  cellsX_ = (width + cell - 1) / cell;
  dirty_.resize(static_cast<std::size_t>(cellsX_) * static_cast<std::size_t>((height + cell - 1) / cell));
  std::fill(dirty_.begin(), dirty_.end(), std::uint8_t{0});
  changed_.clear();
  matchTaken(before, now);
  matchByKey(before, now);
  reachOfUnmatched(workers, draws, before, now);
  return static_cast<std::size_t>(std::count(dirty_.begin(), dirty_.end(), std::uint8_t{1}));
}

void ChangeTracker::markDirty(const PixelRect& b, Changed changed) {
  // Recorded before clipping, so a set-up wholly outside the target is still listed although it
  // marks no cell.
  changed_.push_back(changed);
  const int x0 = std::max(b.x0, 0), y0 = std::max(b.y0, 0);
  const int x1 = std::min(b.x1, width_), y1 = std::min(b.y1, height_);
  if (x0 >= x1 || y0 >= y1) return;
  // The upper bounds are exclusive, hence the - 1: with cells of 16, x from 10 to 33 covers
  // columns 0 to 2, while x from 10 to 32 stops at column 1.
  for (int cy = y0 / cell_; cy <= (y1 - 1) / cell_; ++cy) {
    std::uint8_t* row = dirty_.data() + static_cast<std::size_t>(cy) * static_cast<std::size_t>(cellsX_);
    std::memset(row + x0 / cell_, 1, static_cast<std::size_t>((x1 - 1) / cell_ - x0 / cell_ + 1));
  }
}

void ChangeTracker::matchTaken(const std::vector<SetUps>& before, std::vector<SetUps>& now) {
  std::size_t count = 0;
  offsets_.resize(before.size());
  for (std::size_t d = 0; d < before.size(); ++d) {
    // Draws with 3, 2 and 4 set-ups get offsets 0, 3 and 5, so slot 1 of draw 2 has global index
    // 6.
    offsets_[d] = static_cast<std::uint32_t>(count);
    count += before[d].keys.size();
  }
  // A set-up taken from the last pass is matched to the one it was taken from, unless an earlier
  // one took that too; only the others are looked for among the last pass's set-ups left over.
  matched_.resize(count);
  std::fill(matched_.begin(), matched_.end(), std::uint8_t{0});
  std::size_t left = 0;
  for (std::size_t d = 0; d < std::min(before.size(), now.size()); ++d)
    for (std::size_t s = 0; s < now[d].from.size(); ++s) {
      std::uint32_t& from = now[d].from[s];
      if (from == 0 || now[d].keys[s] == 0) continue;
      // `from` counts slots from 1, with 0 meaning not taken, hence the - 1.
      std::uint8_t& m = matched_[offsets_[d] + from - 1];
      // A second claim on the same source is dropped, which sends this set-up through the key
      // search like any other.
      if (m) from = 0;
      m = 1;
    }
  for (std::size_t d = 0; d < before.size(); ++d)
    for (std::size_t s = 0; s < before[d].keys.size(); ++s)
      left += before[d].keys[s] != 0 && !matched_[offsets_[d] + s];
  // At least twice the entries, so the probe loops always reach an empty entry; the power of two
  // lets a mask replace the remainder. 100 left over give 256.
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(64, 2 * left));
  const std::size_t mask = capacity - 1;
  table_.resize(capacity);
  std::fill(table_.begin(), table_.end(), TableEntry{});
  for (std::size_t d = 0; d < before.size(); ++d)
    for (std::size_t s = 0; s < before[d].keys.size(); ++s) {
      const std::uint64_t key = before[d].keys[s];
      if (key == 0 || matched_[offsets_[d] + s]) continue;
      // Entries with equal keys start at the same place and are inserted in drawing order, so a
      // later search meets the earliest duplicate first.
      std::size_t i = static_cast<std::size_t>(key) & mask;
      while (table_[i].key != 0) i = (i + 1) & mask;
      table_[i] = TableEntry{key, static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s)};
    }
}

void ChangeTracker::matchByKey(const std::vector<SetUps>& before, std::vector<SetUps>& now) {
  const std::size_t mask = table_.size() - 1;
  std::int64_t latest = -1;  // the highest previous index matched so far
  for (std::size_t d = 0; d < now.size(); ++d)
    for (std::size_t s = 0; s < now[d].keys.size(); ++s) {
      const std::uint64_t key = now[d].keys[s];
      if (key == 0) continue;
      if (now[d].from[s] != 0) {
        // The reach of a taken set-up is not assigned here; it must already be filled in when
        // mark() is called.
        const auto index = static_cast<std::int64_t>(offsets_[d] + now[d].from[s] - 1);
        // Says whether the drawing order was kept. If A, B, C had indices 0, 1, 2 and now come as
        // B, A, C, then B raises latest to 1, A at 0 is marked and C at 2 is not.
        if (index <= latest)
          markDirty(now[d].reach[s], {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s), false});
        latest = std::max(latest, index);
        continue;
      }
      const Primitive& p = now[d].primitives[s];
      std::int64_t found = -1;
      std::uint32_t foundSlot = 0;
      // A draw beyond the last pass's count has nothing to compare with, so all its set-ups go to
      // unmatched_.
      if (d < before.size()) {
        for (std::size_t i = static_cast<std::size_t>(key) & mask; table_[i].key != 0; i = (i + 1) & mask) {
          const TableEntry& e = table_[i];
          const std::size_t index = offsets_[d] + e.slot;
          // Testing matched_ gives each previous set-up at most one twin, so a set-up drawn twice
          // now but once before leaves one copy unmatched and its cells redrawn.
          if (e.key == key && e.draw == d && !matched_[index] && sameSetUp(before[d].primitives[e.slot], p)) {
            found = static_cast<std::int64_t>(index);
            foundSlot = e.slot;
            break;
          }
        }
      }
      // A match's reach is its twin's (the same set-up under the same draw state); the others'
      // are found below, all at once.
      if (found < 0) {
        unmatched_.push_back(Slot{static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s)});
        continue;
      }
      now[d].reach[s] = before[d].reach[foundSlot];
      if (found <= latest)
        markDirty(now[d].reach[s], {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s), false});
      matched_[static_cast<std::size_t>(found)] = 1;
      latest = std::max(latest, found);
    }
}

void ChangeTracker::reachOfUnmatched(WorkerPool& workers, std::span<const DrawJob> draws,
                                     const std::vector<SetUps>& before, std::vector<SetUps>& now) {
  // A glyph whose colour alone changed has the reach of its old self, which is among the last
  // pass's set-ups left without a match: the reach reads only the rectangle, its uv planes and
  // whether its other planes are finite constants (and the draw state, the same in both passes).
  std::size_t leftOver = 0;
  for (std::size_t d = 0; d < before.size(); ++d)
    for (std::size_t s = 0; s < before[d].keys.size(); ++s)
      if (before[d].keys[s] != 0 && !matched_[offsets_[d] + s]) {
        // Cells where a vanished set-up used to draw must be redrawn too, or its old pixels would
        // stay.
        markDirty(before[d].reach[s], {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s), true});
        leftOver += before[d].primitives[s].kind == Primitive::Kind::Rectangle;
      }
  // The table is reused with reach keys, which is possible because matchByKey has finished with
  // it. Only leftover rectangles go in, again filling at most half.
  const std::size_t reachMask = std::bit_ceil(std::max<std::size_t>(16, 2 * leftOver)) - 1;
  table_.assign(reachMask + 1, TableEntry{});
  for (std::size_t d = 0; d < before.size(); ++d)
    for (std::size_t s = 0; s < before[d].keys.size(); ++s) {
      const Primitive& p = before[d].primitives[s];
      if (before[d].keys[s] == 0 || matched_[offsets_[d] + s] || p.kind != Primitive::Kind::Rectangle) continue;
      const std::uint64_t key = reachKey(p);
      std::size_t i = static_cast<std::size_t>(key) & reachMask;
      while (table_[i].key != 0) i = (i + 1) & reachMask;
      table_[i] = TableEntry{key, static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s)};
    }
  auto reachOf = [&](int k) {
    const Slot& u = unmatched_[static_cast<std::size_t>(k)];
    const Primitive& p = now[u.draw].primitives[u.slot];
    if (p.kind == Primitive::Kind::Rectangle) {
      const std::uint64_t key = reachKey(p);
      for (std::size_t i = static_cast<std::size_t>(key) & reachMask; table_[i].key != 0; i = (i + 1) & reachMask) {
        const TableEntry& e = table_[i];
        // The draw is compared separately because it is not part of the key. Nothing is claimed
        // here: several new set-ups may copy the reach of one old rectangle.
        if (e.key == key && e.draw == u.draw && sameReachInputs(before[e.draw].primitives[e.slot], p)) {
          now[u.draw].reach[u.slot] = before[e.draw].reach[e.slot];
          return;
        }
      }
    }
    now[u.draw].reach[u.slot] = glyphReach(draws[u.draw], p);
  };
  // The tasks only read the table and the last pass, and each writes just its own reach element.
  // Marking waits until they are done, since markDirty changes dirty_ and changed_ without
  // locking.
  workers.run(static_cast<int>(unmatched_.size()), IndexTask(reachOf));
  for (const Slot& u : unmatched_) markDirty(now[u.draw].reach[u.slot], {u.draw, u.slot, false});
  // matchByKey only appends to this list, so it has to be empty before the next pass is marked.
  unmatched_.clear();
}

}  // namespace gpu::soft
