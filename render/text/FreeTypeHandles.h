#pragma once
// Owning holders for FreeType objects: each is released by its own FreeType call.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <memory>

namespace text {

struct LibraryRelease {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceRelease {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct StrokerRelease {
  void operator()(FT_Stroker stroker) const { FT_Stroker_Done(stroker); }
};
struct GlyphRelease {
  void operator()(FT_Glyph glyph) const { FT_Done_Glyph(glyph); }
};

// A face must be released before the library that opened it: declare the library first.
using LibraryHandle = std::unique_ptr<FT_LibraryRec_, LibraryRelease>;
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceRelease>;
using StrokerHandle = std::unique_ptr<FT_StrokerRec_, StrokerRelease>;
using GlyphHandle = std::unique_ptr<FT_GlyphRec_, GlyphRelease>;

}  // namespace text
