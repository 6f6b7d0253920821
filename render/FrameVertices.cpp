// The frame's glyph quads, written straight into the frame's vertex buffer: columns left to
// right, each from its head upward, six vertices per drawn cell.
#include <cmath>

#include "render/GlyphfallRenderer.h"
#include "sim/HeadRow.h"

namespace {
// Writes one vertex as eight floats: clip position, atlas coordinates, colour and a fixed alpha of
// 1. It returns the slot after them, so calls chain. encodePasses divides the float count by the
// same eight.
inline float* putVertex(float* v, float x, float y, float u, float t, float r, float g, float b) {
  v[0] = x;
  v[1] = y;
  v[2] = u;
  v[3] = t;
  v[4] = r;
  v[5] = g;
  v[6] = b;
  v[7] = 1.0f;
  return v + 8;
}
}  // namespace

std::int64_t GlyphfallRenderer::writeVertices(float* out, float W, float H) const {
  std::int64_t n = 0;
  // A quad takes 48 floats and starts only below this limit, so its end stays inside the buffer.
  // rebuild sizes the buffer for two spare quads per column, which leaves room for every grid cell
  // even after the 96 are taken off.
  const std::int64_t limit = bufferCapacityFloats - 96;
  // The padding is included because each atlas cell holds the glyph's halo too; neighbouring quads
  // therefore overlap.
  const float halfW = (cellW + 2.0f * padX) * 0.5f;
  const float halfH = (cellH + 2.0f * padY) * 0.5f;

  for (std::size_t c = 0; c < columns.size(); ++c) {
    const Column& col = columns[c];
    if (col.delay > 0.0) continue;
    const std::int64_t headRow = headRowOf(col.head);
    // Dim columns are drawn larger: a brightness of 0.4 gives 0.2 * 0.7 + 1 = 1.14.
    const float depth = (useDepthBlur && col.bright < 0.6f) ? (0.6f - col.bright) * 0.7f + 1.0f : 1.0f;
    // Has to come before invLen, which divides by the length.
    if (col.length == 0) continue;

    const float cx = (static_cast<float>(c) + 0.5f) * cellW;
    const float hw = halfW * col.scale * depth;
    const float hh = halfH * col.scale * depth;
    const float headMul = col.bright * 0.18f + 0.82f;
    const float invLen = 1.0f / static_cast<float>(col.length);
    const float xLeft = ((cx - hw) / W) * 2.0f - 1.0f;
    const float xRight = ((cx + hw) / W) * 2.0f - 1.0f;

    for (std::int64_t i = 0; i < col.length; ++i) {
      const std::int64_t row = headRow - i;
      // Skips rather than ends the loop, since a head below the bottom edge can still have a
      // visible tail.
      if (row < 0 || row >= rows) continue;
      if (n >= limit) break;
      const auto r = static_cast<std::size_t>(row);
      const std::int64_t g = col.glyph[r];

      float red, green, blue;
      if (i == 0) {
        red = headGreen[0] * headMul;
        green = headGreen[1] * headMul;
        blue = headGreen[2] * headMul;
      } else {
        const float fi = static_cast<float>(i);
        // Half of lit, a glow fading within a few rows of the head, and a fade along the whole
        // length weighted by stat. With length 10, i = 5, lit 0 and stat 1 this is about 0.11 +
        // 0.45 = 0.56.
        const float v =
            col.lit[r] * 0.5f + (0.45f * std::exp(fi / -3.5f) + std::pow(1.0f - invLen * fi, 1.15f) * col.stat[r]);
        const float intensity = v >= 1.0f ? col.bright : v * col.bright;
        if (intensity < 0.02f) continue;
        // Above 0.9 red and blue gain a little, at most 0.03 for an intensity of 1, which pales
        // the glyph.
        const float boost = std::fmax(intensity - 0.9f, 0.0f) * 0.3f;
        red = intensity * baseGreen[0] + boost;
        green = intensity * baseGreen[1];
        blue = intensity * baseGreen[2] + boost;
      }

      const float cy = (static_cast<float>(row) + 0.5f) * cellH;
      // Rows count downward while clip space points up, hence the subtraction from 1.
      const float yTop = 1.0f - ((cy - hh) / H) * 2.0f;
      const float yBot = 1.0f - ((cy + hh) / H) * 2.0f;
      // The same row-by-row order in which buildAtlas places the glyphs.
      const float uLeft = atlasUStep * static_cast<float>(g % atlasCols);
      const float vTop = atlasVStep * static_cast<float>(g / atlasCols);
      const float uRight = uLeft + atlasUStep;
      const float vBottom = vTop + atlasVStep;

      float* v = out + n;
      // Two triangles sharing the diagonal from top left to bottom right.
      v = putVertex(v, xLeft, yTop, uLeft, vTop, red, green, blue);
      v = putVertex(v, xLeft, yBot, uLeft, vBottom, red, green, blue);
      v = putVertex(v, xRight, yBot, uRight, vBottom, red, green, blue);
      v = putVertex(v, xLeft, yTop, uLeft, vTop, red, green, blue);
      v = putVertex(v, xRight, yBot, uRight, vBottom, red, green, blue);
      putVertex(v, xRight, yTop, uRight, vTop, red, green, blue);
      n += 48;
    }
  }
  return n;
}
