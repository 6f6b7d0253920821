/*
 * Draws glyph cells into a plain RGBA buffer and checks the bytes. A Sheet lays the characters out
 * in rows of 13 cells and owns both the cell list and the pixels, which drawGlyphCells reaches
 * through a view. The buffer starts out filled with 7, so areas that must stay untouched can be
 * recognised afterwards.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/text/GlyphCells.h"
#include "tests/render/text/TestFonts.h"

namespace {

constexpr std::size_t kCellW = 40, kCellH = 46;

// The whole repertoire in a grid of 13 cells a row, like a small atlas.
struct Sheet {
  // The height rounds up to whole rows: 2 characters give (2 + 12) / 13 = 1 row of 46 pixels.
  explicit Sheet(const std::u32string& characters) {
    for (std::size_t i = 0; i < characters.size(); ++i)
      cells.push_back({std::u32string(1, characters[i]), i % 2 == 0, i % 13 * kCellW, i / 13 * kCellH});
    width = 13 * kCellW;
    height = (characters.size() + 12) / 13 * kCellH;
    pixels.assign(width * height * 4, 7);
  }
  // The view points into the pixel vector, so the sheet must outlive it and the vector must not be
  // resized while it is in use.
  text::RgbaView view() { return {pixels.data(), width, height, width * 4}; }
  std::vector<text::GlyphCell> cells;
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

const text::GlyphStyle kStyle{.fontSize = 24.0f, .strokeWidth = 0.84f, .haloSigma = 3.0f, .haloAlpha = 0.9f};

TEST(TextGlyphCells, ConcurrentDrawsAgreeAndLeaveEverythingOutsideTheCells) {
  const auto font = textfonts::glyphFont();
  ASSERT_TRUE(font.has_value());
  const std::u32string characters = textfonts::repertoire();
  // Two views in one process may build their atlases at the same time.
  Sheet a(characters), b(characters), c(characters);
  bool okA = false, okB = false;
  std::thread first([&] { okA = text::drawGlyphCells(*font, kStyle, a.cells, kCellW, kCellH, a.view()); });
  std::thread second([&] { okB = text::drawGlyphCells(*font, kStyle, b.cells, kCellW, kCellH, b.view()); });
  // Both threads must be joined before the first assertion. A failing ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the program.
  first.join();
  second.join();
  ASSERT_TRUE(okA && okB);
  ASSERT_TRUE(text::drawGlyphCells(*font, kStyle, c.cells, kCellW, kCellH, c.view()));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.pixels, c.pixels);

  // The last row is partly filled; the cells after the last glyph keep what they held.
  const std::size_t used = characters.size();
  std::size_t visible = 0;
  for (std::size_t y = 0; y < a.height; ++y) {
    for (std::size_t x = 0; x < a.width; ++x) {
      // Maps a pixel back to its cell: x 90, y 50 is row 1, column 2, so cell 13 + 2 = 15.
      const std::size_t index = y / kCellH * 13 + x / kCellW;
      const std::uint8_t* p = &a.pixels[(y * a.width + x) * 4];
      if (index >= used) {
        ASSERT_TRUE(p[0] == 7 && p[3] == 7) << "outside the cells at " << x << "," << y;
      } else {
        ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << "not premultiplied white at " << x << "," << y;
        visible += p[3] > 0;
      }
    }
  }
  EXPECT_GT(visible, used * 20);
}

// The call must fail before it writes anything, so the whole buffer is compared and not just the
// two cells.
TEST(TextGlyphCells, UnloadableFontLeavesTheImageUntouched) {
  Sheet sheet(U"AB");
  const std::vector<std::uint8_t> before = sheet.pixels;
  EXPECT_FALSE(text::drawGlyphCells(text::FontFile{"/nonexistent/font.otf", 0, "", {}}, kStyle, sheet.cells, kCellW,
                                    kCellH, sheet.view()));
  EXPECT_EQ(sheet.pixels, before);
}

}  // namespace
