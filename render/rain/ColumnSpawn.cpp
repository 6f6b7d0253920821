#include <algorithm>
#include <cmath>

#include "render/GlyphfallRenderer.h"

GlyphfallRenderer::Column GlyphfallRenderer::newColumn(bool initial) {
  Column column;

  // One depth draw feeds both brightness and size, so a brighter column is also a larger one.
  const float depth = random.uniformFloat(0.0f, 1.0f);

  const std::int64_t minLen = std::max<std::int64_t>(5, rows / 6);
  const std::int64_t maxLen = std::max<std::int64_t>(8, (rows * 21) / 20);
  column.length = random.uniformInt(minLen, maxLen);

  const double inv = 1.0 / density;
  if (initial) {
    // The exponent favours short waits, so the screen fills quickly at start.
    const double u = random.uniformReal(0.0, 1.0);
    column.delay = inv * (std::pow(u, 1.7) * 9.0);
  } else {
    column.delay = inv * random.uniformReal(0.2, 2.5);
    const double pExtra = (1.0 - density) * 0.5 + 0.2;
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
    for (auto& stat : column.stat) stat = random.uniformFloat(0.72f, 1.2f);
  }

  // Rounded after the product and again after the sum. The record's defaults give the rest:
  // no head row seen yet (the smallest integer), normal mode, no message.
  const float brightProduct = 0.68f * depth;
  column.bright = brightProduct + 0.32f;
  const float scaleProduct = 0.44f * depth;
  column.scale = scaleProduct + 0.68f;
  return column;
}
