// Implements: unhinted outlines at fractional pixel sizes, fill plus a round-joined stroke
// centred on the outline, anti-aliased coverage clipped to the cell, horizontal mirroring.
// Not yet: kerning, bitmap-only (non-scalable) faces, colour glyphs.
#include "render/text/GlyphRasterizer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace text {
namespace {

FT_Pos to26Dot6(double pixels) { return static_cast<FT_Pos>(std::lround(pixels * 64.0)); }

// Spans come bottom-up (FreeType's y grows upwards); each one raises the coverage of its
// pixels to its own, so fill and stroke rendered one after the other make their union.
struct SpanTarget {
  const CoverageView* cell;
};

void raiseCoverage(int y, int count, const FT_Span* spans, void* user) {
  const CoverageView& cell = *static_cast<SpanTarget*>(user)->cell;
  std::uint8_t* row = cell.row(cell.height - 1 - static_cast<std::size_t>(y));
  for (int s = 0; s < count; ++s) {
    std::uint8_t* p = row + spans[s].x;
    for (unsigned short k = 0; k < spans[s].len; ++k) p[k] = std::max(p[k], spans[s].coverage);
  }
}

void render(FT_Library library, FT_Outline& outline, const CoverageView& cell) {
  SpanTarget target{&cell};
  FT_Raster_Params params{};
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = &raiseCoverage;
  params.user = &target;
  params.clip_box = {0, 0, static_cast<FT_Pos>(cell.width), static_cast<FT_Pos>(cell.height)};
  FT_Outline_Render(library, &outline, &params);
}

}  // namespace

std::optional<GlyphRasterizer> GlyphRasterizer::open(const FontFile& font, float pixelSize, float strokeWidth) {
  if (!(pixelSize > 0.0f)) return std::nullopt;
  GlyphRasterizer r;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  r.library_.reset(library);

  FT_Face face = nullptr;
  if (FT_New_Face(library, font.path.c_str(), font.index, &face) != 0) return std::nullopt;
  r.face_.reset(face);
  if (!FT_IS_SCALABLE(face)) return std::nullopt;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return std::nullopt;
  // One pixel is one point at 72 dpi; the size keeps its fraction.
  if (FT_Set_Char_Size(face, 0, to26Dot6(pixelSize), 72, 72) != 0) return std::nullopt;

  // The face's own (unrounded) metrics: the size object's are rounded to whole pixels.
  const double scale = static_cast<double>(pixelSize) / face->units_per_EM;
  r.ascender_ = static_cast<float>(face->ascender * scale);
  r.lineHeight_ = static_cast<float>((face->ascender - face->descender) * scale);

  if (strokeWidth > 0.0f) {
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(library, &stroker) != 0) return std::nullopt;
    r.stroker_.reset(stroker);
    FT_Stroker_Set(stroker, to26Dot6(strokeWidth * 0.5), FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  }
  return r;
}

void GlyphRasterizer::draw(std::u32string_view text, bool mirrored, const CoverageView& cell) {
  for (std::size_t y = 0; y < cell.height; ++y) std::fill_n(cell.row(y), cell.width, std::uint8_t{0});
  if (cell.width == 0 || cell.height == 0) return;

  struct Placed {
    GlyphHandle glyph;
    double advance;
  };
  std::vector<Placed> line;
  line.reserve(text.size());
  double width = 0.0;
  for (char32_t c : text) {
    const FT_UInt index = FT_Get_Char_Index(face_.get(), static_cast<FT_ULong>(c));
    // A character the face lacks stays empty rather than showing the missing-glyph box.
    if (index == 0) continue;
    if (FT_Load_Glyph(face_.get(), index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) continue;
    FT_GlyphSlot slot = face_->glyph;
    const double advance = static_cast<double>(slot->linearHoriAdvance) / 65536.0;
    width += advance;
    FT_Glyph glyph = nullptr;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || FT_Get_Glyph(slot, &glyph) != 0) glyph = nullptr;
    line.push_back({GlyphHandle(glyph), advance});
  }

  // Drawing space: FreeType's, origin at the cell's bottom-left, y upwards.
  const double lineTop = (static_cast<double>(cell.height) - lineHeight_) * 0.5;
  const double baseline = static_cast<double>(cell.height) - (lineTop + ascender_);
  double pen = (static_cast<double>(cell.width) - width) * 0.5;
  for (auto& [glyph, advance] : line) {
    if (glyph) {
      FT_Outline& fill = reinterpret_cast<FT_OutlineGlyph>(glyph.get())->outline;
      FT_Outline_Translate(&fill, to26Dot6(pen), to26Dot6(baseline));
      render(library_.get(), fill, cell);
      if (stroker_) {
        FT_Glyph stroke = nullptr;
        if (FT_Glyph_Copy(glyph.get(), &stroke) == 0) {
          GlyphHandle owned(stroke);
          FT_Glyph stroked = owned.release();
          // On success the copy is replaced by the stroke; on failure it is left in place.
          const bool ok = FT_Glyph_Stroke(&stroked, stroker_.get(), 1) == 0;
          owned.reset(stroked);
          if (ok && stroked->format == FT_GLYPH_FORMAT_OUTLINE)
            render(library_.get(), reinterpret_cast<FT_OutlineGlyph>(stroked)->outline, cell);
        }
      }
    }
    pen += advance;
  }

  if (mirrored) {
    for (std::size_t y = 0; y < cell.height; ++y) std::reverse(cell.row(y), cell.row(y) + cell.width);
  }
}

}  // namespace text
