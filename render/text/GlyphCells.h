#pragma once
// Draws strings into the cells of an RGBA image: white, bold, centred, over a soft white halo.
#include <cstddef>
#include <span>
#include <string>

#include "render/text/FontLookup.h"
#include "render/text/Images.h"

namespace text {

struct GlyphStyle {
  float fontSize = 0.0f;     // pixels
  float strokeWidth = 0.0f;  // total width of the outline, centred on the glyph's outline, pixels
  float haloSigma = 0.0f;    // the halo's Gaussian, pixels
  float haloAlpha = 0.9f;
};

struct GlyphCell {
  std::u32string text;
  bool mirrored = false;
  std::size_t x = 0;  // the cell's top-left pixel
  std::size_t y = 0;
};

// Writes every cell (cellW x cellH pixels, inside the image, not overlapping) as premultiplied
// white, r = g = b = a; pixels outside the cells are left alone. False, with the image
// untouched, when FreeType cannot load the font at this size.
bool drawGlyphCells(const FontFile& font, const GlyphStyle& style, std::span<const GlyphCell> cells, std::size_t cellW,
                    std::size_t cellH, const RgbaView& image);

}  // namespace text
