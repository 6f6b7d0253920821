/*
 * Draws single glyphs into in-memory coverage cells and measures the pixels, so the expectations
 * come from geometry and not from stored images. The fixture looks up a font for each test, open()
 * builds a rasterizer from it, and draw() fills a Cell through its view, after which inkBox() or
 * at() reads where the ink landed. Tests that compare positions or widths rely on coverage being
 * fractional: a pixel of value v counts as v / 255 of a pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/text/GlyphRasterizer.h"
#include "tests/render/text/TestFonts.h"

namespace {

// A coverage cell with its own pixels.
struct Cell {
  // `view` points into `pixels`, so `pixels` must stay declared first: members are initialised in
  // declaration order. The last argument is the row stride, equal to the width, which is why at()
  // can index with y * width + x.
  Cell(std::size_t w, std::size_t h, std::uint8_t fill = 0) : pixels(w * h, fill), view{pixels.data(), w, h, w} {}
  std::uint8_t at(std::size_t x, std::size_t y) const { return pixels[y * view.width + x]; }
  std::vector<std::uint8_t> pixels;
  text::CoverageView view;
};

struct InkBox {
  std::size_t left, right, top, bottom;  // inclusive
};

InkBox inkBox(const Cell& c) {
  // The box starts inside out, so the first inked pixel sets all four sides. A blank cell keeps
  // left = width and right = 0, so check the box before using it.
  InkBox box{c.view.width, 0, c.view.height, 0};
  for (std::size_t y = 0; y < c.view.height; ++y) {
    for (std::size_t x = 0; x < c.view.width; ++x) {
      if (c.at(x, y) == 0) continue;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

class TextRasterizer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = textfonts::glyphFont();
    // A fatal failure here makes the framework skip the test body, so no test runs with an unset
    // font.
    ASSERT_TRUE(found.has_value());
    font = *found;
  }
  text::GlyphRasterizer open(float size, float stroke) {
    auto r = text::GlyphRasterizer::open(font, size, stroke);
    // The ASSERT_ macros return void and cannot be used in a function that returns a value.
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  text::FontFile font;
};

TEST_F(TextRasterizer, StrokeWidensAStraightStemByItsWholeWidth) {
  // At 200 pixels the stroke of 3.5 % is 7 pixels wide, 3.5 on each side of the outline.
  for (bool mirrored : {false, true}) {
    double widths[2] = {0.0, 0.0};
    for (int withStroke = 0; withStroke < 2; ++withStroke) {
      auto r = open(200.0f, withStroke ? 7.0f : 0.0f);
      Cell cell(200, 300);
      r.draw(U"|", mirrored, cell.view);
      const InkBox box = inkBox(cell);
      ASSERT_LT(box.top, box.bottom);
      // The row halfway down the ink crosses only the stem, away from the ends, where the stroke
      // adds height as well.
      const std::size_t middle = (box.top + box.bottom) / 2;
      // Summing coverage measures width below pixel precision: 128, 255, 255, 64 adds up to about
      // 2.75 pixels wherever the stem falls on the grid.
      for (std::size_t x = 0; x < 200; ++x) widths[withStroke] += cell.at(x, middle) / 255.0;
    }
    EXPECT_NEAR(widths[1] - widths[0], 7.0, 0.3) << "mirrored " << mirrored;
  }
}

TEST_F(TextRasterizer, CentresTheAdvanceAcrossAndTheLineBoxDownTheCell) {
  // Twenty more pixels each way move the drawing by exactly ten: it keeps to the centre.
  auto r = open(60.0f, 2.1f);
  for (bool mirrored : {false, true}) {
    Cell small(80, 100), large(100, 120);
    r.draw(U"\uFF81", mirrored, small.view);
    r.draw(U"\uFF81", mirrored, large.view);
    std::size_t ink = 0;
    for (std::size_t y = 0; y < 120; ++y) {
      for (std::size_t x = 0; x < 100; ++x) {
        // The small cell's pixel (0, 0) corresponds to (10, 10) in the large one. The frame of ten
        // pixels around it must be blank, so ink cut off by the small cell would show up here too.
        const bool inside = x >= 10 && x < 90 && y >= 10 && y < 110;
        const std::uint8_t expected = inside ? small.at(x - 10, y - 10) : 0;
        ASSERT_EQ(large.at(x, y), expected) << "at " << x << "," << y << " mirrored " << mirrored;
        ink += expected;
      }
    }
    // Two blank cells would also match pixel for pixel, so some ink is required.
    EXPECT_GT(ink, 0u);
  }
}

TEST_F(TextRasterizer, BaselineLiesOneAscenderBelowTheTopOfTheCentredLineBox) {
  auto r = open(100.0f, 0.0f);
  ASSERT_GT(r.lineHeight(), r.ascender());
  ASSERT_GT(r.ascender(), 0.0f);
  Cell cell(100, 200);
  r.draw(U"L", false, cell.view);
  // The foot of the L sits on the baseline: measure its lower edge to a fraction of a pixel.
  const InkBox box = inkBox(cell);
  const std::size_t x = (box.left + box.right) / 2;
  std::size_t last = 0;
  for (std::size_t y = 0; y < 200; ++y) {
    if (cell.at(x, y) > 0) last = y;
  }
  // Row `last` is only partly covered: with last = 150 and a coverage of 51 the edge lies at 150 +
  // 0.2 = 150.2.
  const double edge = static_cast<double>(last) + cell.at(x, last) / 255.0;
  // With a line height of 120 and an ascender of 90, the box would start at (200 - 120) / 2 = 40
  // and the baseline would lie at 130.
  const double baseline = (200.0 - r.lineHeight()) * 0.5 + r.ascender();
  EXPECT_NEAR(edge, baseline, 0.1);
}

TEST_F(TextRasterizer, SpaceClearsTheCellAndDrawsNothing) {
  auto r = open(40.0f, 1.4f);
  // The cell starts out dirty, so a draw that returned early for a glyph without an outline would
  // be caught.
  Cell cell(50, 60, 0xAB);
  r.draw(U" ", false, cell.view);
  EXPECT_TRUE(std::all_of(cell.pixels.begin(), cell.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(TextRasterizer, OpenFailsForAMissingFileOrAnEmptySize) {
  EXPECT_FALSE(
      text::GlyphRasterizer::open(text::FontFile{"/nonexistent/font.otf", 0, "", {}}, 20.0f, 0.7f).has_value());
  EXPECT_FALSE(text::GlyphRasterizer::open(font, 0.0f, 0.0f).has_value());
  EXPECT_FALSE(text::GlyphRasterizer::open(font, -5.0f, 0.0f).has_value());
}

}  // namespace
