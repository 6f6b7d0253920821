#pragma once
// Small hand-made columns and grids for the simulation tests.
#include <cmath>
#include <cstdint>
#include <memory>

#include "tests/support/RendererTestAccess.h"

namespace simtest {

using TA = GlyphfallRendererTestAccess;
using Column = TA::Column;

// A glyph no random draw in these tests answers with, so an untouched row is easy to see.
constexpr std::int64_t kOldGlyph = 7;

// An active column resting at `head`: it has already seen its head row, so only motion writes.
inline Column fallingColumn(std::int64_t rows, double head, std::int64_t length = 5, double speed = 10.0) {
  Column column;
  column.head = head;
  column.speed = speed;
  column.length = length;
  column.glyph.assign(static_cast<std::size_t>(rows), kOldGlyph);
  column.lit.assign(static_cast<std::size_t>(rows), 0.0f);
  column.stat.assign(static_cast<std::size_t>(rows), 1.0f);
  column.lastHead = static_cast<std::int64_t>(std::floor(head));
  column.delay = 0.0;
  column.bright = 1.0f;
  column.scale = 1.0f;
  return column;
}

inline Column waitingColumn(std::int64_t rows, double delay = 100.0) {
  Column column = fallingColumn(rows, 0.0);
  column.delay = delay;
  return column;
}

// A bare renderer with the given row count and no columns yet; motion modes and messages off.
inline std::shared_ptr<GlyphfallRenderer> simRenderer(std::int64_t rows) {
  auto r = TA::bare();
  TA::rows(*r) = rows;
  TA::useDynamics(*r) = false;
  TA::useMessages(*r) = false;
  return r;
}

}  // namespace simtest
