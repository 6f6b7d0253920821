#pragma once
// Fonts for the text layer's tests: the repertoire as code points and font files by family.
#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>

#include "render/text/FontLookup.h"
#include "sim/Utf8.h"
#include "tests/support/RendererTestAccess.h"

namespace textfonts {

// The renderer's own glyph strings, so the tests draw exactly what the atlas draws.
inline std::u32string repertoire() {
  auto renderer = GlyphfallRendererTestAccess::bare();
  std::u32string out;
  for (const auto& s : GlyphfallRendererTestAccess::gStrings(*renderer)) {
    for (std::size_t pos = 0; pos < s.size();) out.push_back(utf8Next(s, pos));
  }
  return out;
}

// The file of an installed regular face of `family`, or none.
inline std::optional<std::string> installedFile(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_WEIGHT, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  std::optional<std::string> file;
  for (int i = 0; fonts && i < fonts->nfont && !file; ++i) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return file;
}

// The font the atlas draws with on this machine.
inline std::optional<text::FontFile> glyphFont() {
  auto catalog = text::FontCatalog::system();
  return catalog ? catalog->findGlyphFont(repertoire()) : std::nullopt;
}

}  // namespace textfonts
