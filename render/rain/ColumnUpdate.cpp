// The rain's update: highlights decay, messages start, columns change mode, fall, write the row
// their head lands in, scramble rows above it and respawn once they have left the grid.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "render/GlyphfallRenderer.h"
#include "sim/ColumnRules.h"
#include "sim/HeadRow.h"
#include "sim/MessageSpelling.h"

using namespace sim;

void GlyphfallRenderer::update(double dt) {
  const float kf = highlightDecayFactor(dt, highlightTau);

  // At most one message starts per call, and only while fewer than two columns carry one.
  if (useMessages && activeMessageCols <= kMostMessageColumns - 1 && !columns.empty() &&
      random.uniformReal(0.0, 1.0) < dt * kMessageRate) {
    Column& target = columns[static_cast<std::size_t>(random.uniformInt(0, std::ssize(columns) - 1))];
    if (!(target.delay > 0.0) && !target.msgLock) {
      const auto& text = quotes[static_cast<std::size_t>(random.uniformInt(0, std::ssize(quotes) - 1))];
      target.msg = spellMessage(text, gLetter);
      target.msgPos = 0;
      target.msgLock = true;
      target.speed = random.uniformReal(6.0, 9.0);
      ++activeMessageCols;
    }
  }

  const std::size_t count = columns.size();
  for (std::size_t i = 0; i < count; ++i) {
    Column& column = columns[i];
    assert(std::ssize(column.lit) == rows && std::ssize(column.glyph) == rows && std::ssize(column.stat) == rows &&
           "columns must be rebuilt whenever the row count changes");

    decayHighlights(column.lit, kf);

    if (column.delay > 0.0) {
      column.delay -= dt;
      continue;
    }

    if (!useDynamics) {
      column.mode = kNormal;
    } else if (column.modeTime > 0.0) {
      column.modeTime -= dt;
      if (column.modeTime <= 0.0) column.mode = kNormal;
    } else if (random.uniformReal(0.0, 1.0) < dt * kModeRate) {
      column.mode = random.uniformInt(kBurst, kGlitch);
      column.modeTime = random.uniformReal(0.3, 0.8);
    }
    // A message column falls steadily so its text stays readable.
    if (column.msgLock) column.mode = kNormal;

    column.head = dt * velocity(column.mode, column.speed) + column.head;
    const std::int64_t headRow = headRowOf(column.head);

    // Only the row the head lands in is written; rows it skips keep their contents.
    if (headRow != column.lastHead) {
      if (headRow >= 0 && headRow < rows) {
        std::int64_t glyph = 0;
        if (column.msg && column.msgPos < std::ssize(*column.msg)) {
          glyph = (*column.msg)[static_cast<std::size_t>(column.msgPos)];
          ++column.msgPos;
          if (column.msgPos == std::ssize(*column.msg)) column.msg.reset();
        } else {
          glyph = random.uniformInt(0, gRandomCount - 1);
        }
        const auto row = static_cast<std::size_t>(headRow);
        column.glyph[row] = glyph;
        column.lit[row] = 1.0f;
        column.stat[row] = random.uniformFloat(kStatLow, kStatHigh);
      }
      column.lastHead = headRow;
    }

    // The head row and the one above it are never scrambled: the offset starts at 2.
    if (!column.msgLock) {
      const std::int64_t scrambles = scramblesPerCall(column.length, column.mode);
      const std::int64_t farthest = farthestScramble(column.length);
      for (std::int64_t k = 0; k < scrambles; ++k) {
        const std::int64_t row = headRow - (2 + random.uniformInt(0, farthest));
        if (row >= 0 && row < rows)
          column.glyph[static_cast<std::size_t>(row)] = random.uniformInt(0, gRandomCount - 1);
      }
    }

    if (headRow - column.length > rows) {
      if (column.msgLock) activeMessageCols = std::max<std::int64_t>(0, activeMessageCols - 1);
      // Overwrites `column` itself; nothing reads it after this.
      columns[i] = newColumn(false);
    }
  }
}
