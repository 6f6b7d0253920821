#pragma once
// One line of text as 8-bit coverage, with FreeType: filled and outlined, centred in a cell.
#include <optional>
#include <string_view>

#include "render/text/FontLookup.h"
#include "render/text/FreeTypeHandles.h"
#include "render/text/Images.h"

namespace text {

// Owns its FreeType library, so each thread that draws needs a rasteriser of its own.
class GlyphRasterizer {
 public:
  // None when FreeType cannot start or cannot load the face at this size. `strokeWidth` is
  // the outline's total width in pixels, centred on the glyph's outline; 0 fills only.
  static std::optional<GlyphRasterizer> open(const FontFile& font, float pixelSize, float strokeWidth);

  // Distance from the top of the line box to the baseline, and the line box's height
  // (ascender minus descender), in pixels.
  float ascender() const { return ascender_; }
  float lineHeight() const { return lineHeight_; }

  // Clears the cell, then draws `text` as one line: centred across the cell's width by its
  // advance, its line box centred in the cell's height, the baseline one ascender below the
  // line box's top. Mirrored left to right about the cell's centre line when asked.
  void draw(std::u32string_view text, bool mirrored, const CoverageView& cell);

 private:
  GlyphRasterizer() = default;

  LibraryHandle library_;  // declared first: released last
  FaceHandle face_;
  StrokerHandle stroker_;
  float ascender_ = 0.0f;
  float lineHeight_ = 0.0f;
};

}  // namespace text
