/*
 * Builds the glyph atlas on a software device, reads the texture back and compares it byte for
 * byte with glyphs drawn one at a time. The fixture writes the grid values straight into the
 * renderer, and buildAtlas turns them into cell size, columns, rows and texture. Reference glyphs
 * take their image size from those atlas metrics, so a build has to come before them. The last
 * test follows what survives when a build fails: the old texture stays while the metrics change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "render/text/GlyphCells.h"
#include "render/text/GlyphRasterizer.h"
#include "tests/render/text/TestFonts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;
using gpu::soft::SoftDevice;

namespace {

// An RGBA8 image read back from a texture, or drawn on its own.
struct Image {
  // Rows are tightly packed, four bytes a texel. at() does no bounds check, and its pointer is
  // invalidated when pixels reallocates.
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* at(std::size_t x, std::size_t y) const { return &pixels[(y * width + x) * 4]; }
};

Image readBack(const gpu::Texture& texture) {
  // The vector is sized before the read, since getBytes writes into memory the caller provides,
  // here with a row pitch of width * 4.
  Image image{texture.width(), texture.height(), std::vector<std::uint8_t>(texture.width() * texture.height() * 4)};
  texture.getBytes(image.pixels.data(), image.width * 4, gpu::Region::make2D(0, 0, image.width, image.height), 0);
  return image;
}

// The w x h block of `image` at (x, y), as its own image.
Image crop(const Image& image, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  // The block must lie inside the image. Pixels start empty and grow a row at a time, so the
  // result is packed at the smaller width.
  Image out{w, h, {}};
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* from = image.at(x, y + row);
    out.pixels.insert(out.pixels.end(), from, from + w * 4);
  }
  return out;
}

Image mirrored(const Image& image) {
  // Reads come from the source and writes go to the copy, so no texel is overwritten before it is
  // used. Whole texels move, which keeps the channel order.
  Image out = image;
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x)
      std::copy_n(image.at(image.width - 1 - x, y), 4, &out.pixels[(y * image.width + x) * 4]);
  }
  return out;
}

// The default grid at 1920 x 1080: glyph size 20, cells of 16 x 21 with a margin of 19.
class GlyphAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<SoftDevice>(2);
    r = GlyphfallRenderer::create(device);
    ASSERT_TRUE(r);
    setGrid(16, 21, 19, 0.45f);
    auto found = textfonts::glyphFont();
    ASSERT_TRUE(found.has_value());
    font = *found;
  }

  // Takes effect at the next buildAtlas. The margin is added on both sides, so 16 x 21 with 19
  // gives cells of 16 + 38 = 54 by 21 + 38 = 59 texels.
  void setGrid(float cellW, float cellH, float pad, float glow) {
    TA::cellW(*r) = cellW;
    TA::cellH(*r) = cellH;
    TA::padX(*r) = pad;
    TA::padY(*r) = pad;
    TA::glowAmt(*r) = glow;
  }

  // The expectation does not stop the test, so a missing atlas gives an empty image instead of a
  // null dereference.
  Image built(float glyphSize) {
    TA::buildAtlas(*r, glyphSize);
    EXPECT_TRUE(TA::atlas(*r));
    return TA::atlas(*r) ? readBack(*TA::atlas(*r)) : Image{};
  }

  // Cell g's texels, found through the texture coordinates the vertex generation uses.
  Image cellOf(const Image& atlas, std::int64_t g) {
    // The added 0.5 rounds to the nearest texel. The step 1/75 is not exact in float, so 74 *
    // (1/75) * 4050 could land just under 3996 and truncate to the wrong texel.
    const std::int64_t cols = TA::atlasCols(*r);
    const auto x = static_cast<std::size_t>(
        static_cast<float>(g % cols) * TA::atlasUStep(*r) * static_cast<float>(atlas.width) + 0.5f);
    const auto y = static_cast<std::size_t>(
        static_cast<float>(g / cols) * TA::atlasVStep(*r) * static_cast<float>(atlas.height) + 0.5f);
    return crop(atlas, x, y, static_cast<std::size_t>(TA::atlasCellW(*r)),
                static_cast<std::size_t>(TA::atlasCellH(*r)));
  }

  // One glyph drawn on its own with the look the atlas promises: stroke 3.5 % of the size,
  // halo sigma half the blur of glyphSize * (0.45 glow + 0.12), alpha 0.9.
  Image alone(char32_t c, bool mirror, float glyphSize) {
    const auto w = static_cast<std::size_t>(TA::atlasCellW(*r)), h = static_cast<std::size_t>(TA::atlasCellH(*r));
    // At size 20 and glow 0.45 the blur is 20 * (0.2025 + 0.12) = 6.45, so the halo sigma is
    // 3.225.
    const double blur = static_cast<double>(glyphSize) * static_cast<double>(0.45f * TA::glowAmt(*r) + 0.12f);
    const text::GlyphStyle style{.fontSize = glyphSize,
                                 .strokeWidth = 0.035f * glyphSize,
                                 .haloSigma = static_cast<float>(blur / 2),
                                 .haloAlpha = 0.9f};
    Image image{w, h, std::vector<std::uint8_t>(w * h * 4)};
    const text::GlyphCell cell{std::u32string(1, c), mirror, 0, 0};
    EXPECT_TRUE(text::drawGlyphCells(font, style, {&cell, 1}, w, h, {image.pixels.data(), w, h, w * 4}));
    return image;
  }

  std::shared_ptr<SoftDevice> device;
  std::shared_ptr<GlyphfallRenderer> r;
  text::FontFile font;
};

TEST_F(GlyphAtlas, UploadsTheWholeAtlasAsOneShaderReadRgba8Texture) {
  LogCapture log;
  TA::buildAtlas(*r, 20.0f);
  ASSERT_TRUE(TA::atlas(*r));
  EXPECT_EQ(TA::atlas(*r)->pixelFormat(), gpu::PixelFormat::RGBA8Unorm);
  EXPECT_EQ(TA::atlas(*r)->usage(), gpu::Usage::ShaderRead);
  // 75 columns of 54 texels, and two rows of 59, which hold the 104 glyphs.
  EXPECT_EQ(TA::atlas(*r)->width(), 4050u);
  EXPECT_EQ(TA::atlas(*r)->height(), 118u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(GlyphAtlas, EachCellHoldsItsGlyphAndCellsAfterTheLastAreEmpty) {
  const Image atlas = built(20.0f);
  ASSERT_EQ(TA::atlasCols(*r), 75);
  const std::u32string characters = textfonts::repertoire();
  const auto& mirror = TA::gMirror(*r);
  for (std::int64_t g = 0; g < 104; ++g) {
    // Comparing into a bool keeps a failure message down to the glyph number instead of two long
    // byte vectors.
    const bool same = cellOf(atlas, g).pixels == alone(characters[g], mirror[g], 20.0f).pixels;
    ASSERT_TRUE(same) << "glyph " << g;
  }
  // Glyph 74 ends the top row, glyph 75 opens the second: u from 0, v from 0.5.
  EXPECT_EQ(crop(atlas, 74 * 54, 0, 54, 59).pixels, alone(characters[74], true, 20.0f).pixels);
  // These offsets are worked out by hand, so they check the cell positions without relying on the
  // texture steps that cellOf uses.
  EXPECT_EQ(crop(atlas, 0, 59, 54, 59).pixels, alone(characters[75], true, 20.0f).pixels);
  // The second row holds 104 - 75 = 29 glyphs, which leaves its last 46 cells unused.
  const Image rest = crop(atlas, 29 * 54, 59, atlas.width - 29 * 54, 59);
  EXPECT_TRUE(std::all_of(rest.pixels.begin(), rest.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(GlyphAtlas, RandomGlyphsAreMirroredInTheirCellsAndLettersAreNot) {
  const Image atlas = built(20.0f);
  const std::u32string characters = textfonts::repertoire();
  // The indices lie on both sides of the boundary: 76 is the last mirrored glyph, and from 77 on
  // they stand upright.
  for (std::int64_t g : {0, 30, 60, 73, 76, 82, 94, 102}) {
    const Image upright = alone(characters[g], false, 20.0f);
    // A symmetric glyph would pass whether it was mirrored or not, so such a choice is rejected
    // here.
    ASSERT_NE(upright.pixels, mirrored(upright).pixels) << "glyph " << g << " reads the same either way";
    // Flipping the finished image must equal the atlas cell exactly, halo included, so the glyph
    // has to sit symmetrically within its margins.
    const Image expected = g < 77 ? mirrored(upright) : upright;
    EXPECT_EQ(cellOf(atlas, g).pixels, expected.pixels) << "glyph " << g;
  }
}

TEST_F(GlyphAtlas, TexelsArePremultipliedWhiteAndTheSpaceCellIsEmpty) {
  const Image atlas = built(20.0f);
  for (std::size_t i = 0; i < atlas.pixels.size(); i += 4) {
    const std::uint8_t* p = &atlas.pixels[i];
    // White multiplied by its alpha gives the alpha in each colour channel, so the four bytes of a
    // texel are equal.
    ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << "texel " << i / 4;
  }
  const Image space = cellOf(atlas, 103);
  EXPECT_TRUE(std::all_of(space.pixels.begin(), space.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(GlyphAtlas, HaloReachesBeyondTheInkAndGrowsWithTheGlow) {
  // The same 60 x 63 cells (margin 22 at glyph size 20) with no glow and with full glow.
  std::size_t haloTexels[2] = {0, 0};
  const float glows[2] = {0.0f, 1.0f};
  // The stroke of 0.7 is the atlas's 3.5 % of size 20, so this coverage marks the same ink the
  // atlas draws, without a halo.
  auto ink = text::GlyphRasterizer::open(font, 20.0f, 0.7f);
  ASSERT_TRUE(ink.has_value());
  for (int k = 0; k < 2; ++k) {
    // The grid is the same for both glows, so the texel counts can be compared. The halo sigma
    // goes from 20 * 0.12 / 2 = 1.2 to 20 * 0.57 / 2 = 5.7.
    setGrid(16, 19, 22, glows[k]);
    const Image cell = cellOf(built(20.0f), 85);  // the letter I
    std::vector<std::uint8_t> coverage(cell.width * cell.height);
    ink->draw(U"I", false, {coverage.data(), cell.width, cell.height, cell.width});
    std::uint8_t brightest = 0;
    for (std::size_t i = 0; i < coverage.size(); ++i) {
      // Skips texels with any ink and texels the halo does not reach; what is left is pure halo.
      if (coverage[i] != 0 || cell.pixels[i * 4 + 3] == 0) continue;
      ++haloTexels[k];
      brightest = std::max(brightest, cell.pixels[i * 4 + 3]);
    }
    // Where the glyph has no ink, only the halo shows: never more than its alpha of 0.9.
    EXPECT_GT(brightest, 0) << "glow " << glows[k];
    // 0.9 * 255 = 229.5, which rounds up to 230.
    EXPECT_LE(brightest, 230) << "glow " << glows[k];
  }
  EXPECT_GT(haloTexels[0], 50u);
  EXPECT_GT(haloTexels[1], 3 * haloTexels[0]);
}

TEST_F(GlyphAtlas, FailedBuildsKeepThePreviousAtlasButTakeTheNewMetrics) {
  LogCapture log;
  TA::buildAtlas(*r, 20.0f);
  const auto first = TA::atlas(*r);
  ASSERT_TRUE(first);

  // A successful build replaces it.
  setGrid(26, 35, 30, 0.45f);
  TA::buildAtlas(*r, 33.0f);
  const auto second = TA::atlas(*r);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  // The margin of 30 makes cells 26 + 60 = 86 wide, with 47 of them in a row.
  EXPECT_EQ(second->width(), 86u * 47u);
  EXPECT_TRUE(log.lines().empty());

  // The texture cannot be made: drawn, not uploaded.
  setGrid(16, 21, 19, 0.45f);
  device->failNext(SoftDevice::FaultKind::Texture, 1);
  TA::buildAtlas(*r, 20.0f);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Glyphfall: Atlas-Textur konnte nicht erzeugt werden"});
  EXPECT_EQ(TA::atlas(*r), second);
  EXPECT_EQ(TA::atlasCols(*r), 75);
  // The metrics now describe 54-texel cells while the kept texture still has 86-texel ones. Code
  // that uses both after a failed build cannot assume they match.
  EXPECT_EQ(TA::atlasCellW(*r), 54);

  // Too large: nothing drawn.
  log.clear();
  // The cell becomes 16 + 2 * 8200 = 16416 wide, so one fits a row and 104 rows of 16421 make the
  // logged height of 1707784.
  setGrid(16, 21, 8200, 0.45f);
  TA::buildAtlas(*r, 20.0f);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Glyphfall: Atlas zu gross (16416x1707784) - Aufbau abgebrochen"});
  EXPECT_EQ(TA::atlas(*r), second);
  EXPECT_EQ(TA::atlasCols(*r), 1);
  EXPECT_EQ(TA::atlasRows(*r), 104);
}

}  // namespace
