#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "render/text/FontLookup.h"
#include "tests/render/text/TestFonts.h"

namespace {

// Every character of `characters` has a glyph of its own in the face (not the missing-glyph box).
bool faceCovers(const text::FontFile& font, const std::u32string& characters) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool all = FT_New_Face(library, font.path.c_str(), font.index, &face) == 0;
  for (std::size_t i = 0; all && i < characters.size(); ++i) all = FT_Get_Char_Index(face, characters[i]) != 0;
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return all;
}

std::string installedOrEmpty(const std::string& family) { return textfonts::installedFile(family).value_or(""); }

TEST(TextFontLookup, SystemFontHasAGlyphForEveryCharacterOfTheRepertoire) {
  const auto font = textfonts::glyphFont();
  ASSERT_TRUE(font.has_value());
  // fonts-noto-cjk is one of the installed dependencies; with it the first gothic in line wins.
  EXPECT_EQ(font->family, "Noto Sans CJK JP");
  EXPECT_TRUE(faceCovers(*font, textfonts::repertoire()));
}

// The package depends on any one of these fonts: each alone must give every glyph.
TEST(TextFontLookup, EachFontThePackageMayBringCoversTheRepertoireAlone) {
  for (const std::string family : {"IPAGothic", "VL Gothic", "Noto Sans CJK JP"}) {
    const std::string file = installedOrEmpty(family);
    ASSERT_FALSE(file.empty()) << family << " is not installed (the test command installs it)";
    const auto catalog = text::FontCatalog::fromFiles({file});
    ASSERT_TRUE(catalog.has_value()) << family;
    const auto font = catalog->findGlyphFont(textfonts::repertoire());
    ASSERT_TRUE(font.has_value()) << family;
    EXPECT_EQ(font->family, family);
    EXPECT_TRUE(font->missing.empty()) << family << " lacks " << text::describeMissing(font->missing);
    EXPECT_TRUE(faceCovers(*font, textfonts::repertoire())) << family;
  }
}

TEST(TextFontLookup, PrefersNamedGothicsThenAnyCoveringGothicThenMonospace) {
  struct Case {
    std::vector<std::string> families;  // the catalog's fonts
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A named gothic beats a serif face that covers as much.
      {{"Noto Serif CJK JP", "Noto Sans CJK JP", "DejaVu Sans Mono"}, "Noto Sans CJK JP"},
      // The fallback font has kana but no Latin letters: not enough, so the monospaced font.
      {{"Droid Sans Fallback", "DejaVu Sans Mono"}, "DejaVu Sans Mono"},
      // A Japanese serif face is no gothic.
      {{"Noto Serif CJK JP", "DejaVu Sans Mono"}, "DejaVu Sans Mono"},
      // Without the alias rules of the system's configuration the spacing still finds it.
      {{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}, "DejaVu Sans Mono"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files;
    for (const auto& family : c.families) files.push_back(installedOrEmpty(family));
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].empty()) GTEST_SKIP() << c.families[i] << " is not installed";
    }
    const auto catalog = text::FontCatalog::fromFiles(files);
    ASSERT_TRUE(catalog.has_value());
    const auto font = catalog->findGlyphFont(textfonts::repertoire());
    ASSERT_TRUE(font.has_value()) << c.expected;
    EXPECT_EQ(font->family, c.expected);
  }
}

TEST(TextFontLookup, RepertoireNoFontCoversFallsBackToTheSystemsMonospacedFont) {
  const auto catalog = text::FontCatalog::system();
  ASSERT_TRUE(catalog.has_value());
  // A private-use character: no installed font covers it along with the rest.
  const auto font = catalog->findGlyphFont(textfonts::repertoire() + U'\U0010FFFD');
  ASSERT_TRUE(font.has_value());
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Face(library, font->path.c_str(), font->index, &face), 0);
  EXPECT_TRUE(FT_IS_FIXED_WIDTH(face)) << font->family;
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(TextFontLookup, CatalogWithoutFontsOrWithAMissingFileYieldsNothing) {
  const auto empty = text::FontCatalog::fromFiles({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->findGlyphFont(textfonts::repertoire()).has_value());
  EXPECT_FALSE(text::FontCatalog::fromFiles({"/nonexistent/font.ttf"}).has_value());
}

}  // namespace
