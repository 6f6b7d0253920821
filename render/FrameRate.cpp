// The frame-rate counter over the picture: "FPS: 60.0" in the lower left corner, each lit
// pixel of a built-in 5x7 font one quad drawn with the glyph pipeline and a white texel, on a
// dark box. It costs a few hundred quads and nothing at all while it is off.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "render/GlyphfallRenderer.h"

namespace {

// Rows top to bottom, bit 4 the leftmost column.
struct FontGlyph {
  char c;
  std::uint8_t rows[7];
};
constexpr FontGlyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
};
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = 6;
// "FPS: " and up to "9999.9": longer rates are shown as that.
constexpr int kMaxChars = 11;
constexpr std::int64_t kFloatsPerQuad = 48;
// The rate is the frames over at least this much media time.
constexpr double kRateWindow = 0.5;

const FontGlyph* glyphOf(char c) {
  for (const FontGlyph& glyph : kFont)
    if (glyph.c == c) return &glyph;
  return nullptr;
}

// A quad of pixels [x0, x1) x [y0, y1), y down, in one colour at the texel's centre.
float* putQuad(float* v, float x0, float y0, float x1, float y1, float W, float H, const float rgba[4]) {
  const float l = x0 / W * 2.0f - 1.0f, r = x1 / W * 2.0f - 1.0f;
  const float t = 1.0f - y0 / H * 2.0f, b = 1.0f - y1 / H * 2.0f;
  const float corners[6][2] = {{l, t}, {l, b}, {r, b}, {l, t}, {r, b}, {r, t}};
  for (const auto& corner : corners) {
    v[0] = corner[0];
    v[1] = corner[1];
    v[2] = 0.5f;
    v[3] = 0.5f;
    for (int i = 0; i < 4; ++i) v[4 + i] = rgba[i];
    v += 8;
  }
  return v;
}

}  // namespace

static_assert(GlyphfallRenderer::kFrameRateFloats == (1 + kMaxChars * kGlyphWidth * kGlyphHeight) * kFloatsPerQuad,
              "the counter's ring holds the box and every pixel of every character");

void GlyphfallRenderer::setFrameRateShown(bool shown) {
  showFrameRate = shown;
  needsRebuild = true;
}

std::int64_t GlyphfallRenderer::writeFrameRate(float* out, float W, float H, double now) {
  ++rateFrames;
  if (now - rateSince >= kRateWindow) {
    shownRate = static_cast<double>(rateFrames) / (now - rateSince);
    rateSince = now;
    rateFrames = 0;
  }
  char text[kMaxChars + 8];
  std::snprintf(text, sizeof text, "FPS: %.1f", std::min(shownRate, 9999.9));

  // A font pixel grows with the picture: 4 on a 1080-line screen, 1 on a small preview.
  const float px = std::max(1.0f, std::round(H / 270.0f));
  const int length = std::min(static_cast<int>(std::char_traits<char>::length(text)), kMaxChars);
  const float margin = 2.0f * px;
  const float boxW = (static_cast<float>(length * kAdvance) + 1.0f) * px + 2.0f * margin;
  const float boxH = (kGlyphHeight + 2.0f) * px + margin;
  const float left = 0.0f, bottom = H;
  const float shade[4] = {0.0f, 0.0f, 0.0f, 0.6f};
  const float ink[4] = {1.0f, 1.0f, 1.0f, 1.0f};

  float* v = putQuad(out, left, bottom - boxH, left + boxW, bottom, W, H, shade);
  const float top = bottom - margin - (kGlyphHeight + 1.0f) * px;
  for (int i = 0; i < length; ++i) {
    const FontGlyph* glyph = glyphOf(text[i]);
    if (!glyph) continue;
    const float x = left + margin + px + static_cast<float>(i * kAdvance) * px;
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col)
        if (glyph->rows[row] & (0x10 >> col)) {
          const float x0 = x + static_cast<float>(col) * px, y0 = top + static_cast<float>(row) * px;
          v = putQuad(v, x0, y0, x0 + px, y0 + px, W, H, ink);
        }
  }
  return v - out;
}
