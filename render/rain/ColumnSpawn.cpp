// A new column: length, wait, start row, speed, glyphs and static brightness drawn in a fixed
// order from the rain's random source; brightness and size from one depth draw.
#include <algorithm>
#include <cmath>

#include "render/GlyphfallRenderer.h"
#include "sim/ColumnRules.h"

GlyphfallRenderer::Column GlyphfallRenderer::newColumn(bool initial) {
  Column column;

  // One depth draw feeds both brightness and size.
  const float depth = random.uniformFloat(0.0f, 1.0f);

  column.length = random.uniformInt(sim::shortestColumn(rows), sim::longestColumn(rows));

  const double inv = 1.0 / density;
  if (initial) {
    column.delay = sim::initialDelay(inv, random.uniformReal(0.0, 1.0));
  } else {
    column.delay = inv * random.uniformReal(0.2, 2.5);
    const double pExtra = sim::extraDelayChance(density);
    const double q = random.uniformReal(0.0, 1.0);
    if (q < pExtra) column.delay += inv * random.uniformReal(2.0, 6.0);
  }

  const std::int64_t h = random.uniformInt(0, initial ? rows / 2 : 5);
  column.head = -static_cast<double>(h);

  column.speed = speedMul * random.uniformReal(5.0, 22.0);

  if (rows > 0) {
    const auto count = static_cast<std::size_t>(rows);
    column.glyph.resize(count);
    for (auto& glyph : column.glyph) glyph = random.uniformInt(0, gRandomCount - 1);
    column.lit.assign(count, 0.0f);
    column.stat.resize(count);
    for (auto& stat : column.stat) stat = random.uniformFloat(sim::kStatLow, sim::kStatHigh);
  }

  // The record's defaults give the rest: no head row seen yet (the smallest integer), normal
  // mode, no message.
  column.bright = sim::depthBrightness(depth);
  column.scale = sim::depthScale(depth);
  return column;
}
