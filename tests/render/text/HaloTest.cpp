#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/text/Halo.h"

namespace {

// A cell of `w` x `h` coverage pixels inside an RGBA image with a sentinel border of 4 pixels.
struct Fixture {
  static constexpr std::size_t kBorder = 4;
  static constexpr std::uint8_t kSentinel = 0x5A;

  Fixture(std::size_t w, std::size_t h)
      : width(w), height(h), coverage(w * h, 0), rgba((w + 2 * kBorder) * (h + 2 * kBorder) * 4, kSentinel) {}

  void fill(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint8_t value) {
    for (std::size_t y = y0; y < y1; ++y)
      for (std::size_t x = x0; x < x1; ++x) coverage[y * width + x] = value;
  }
  void compose(float sigma, float alpha = 0.9f) {
    text::HaloCompositor halo(sigma, alpha);
    const std::size_t stride = (width + 2 * kBorder) * 4;
    const text::RgbaView image{rgba.data(), width + 2 * kBorder, height + 2 * kBorder, stride};
    halo.compose({coverage.data(), width, height, width}, image.cell(kBorder, kBorder, width, height));
  }
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const {
    return &rgba[((y + kBorder) * (width + 2 * kBorder) + x + kBorder) * 4];
  }
  std::uint8_t alphaAt(std::size_t x, std::size_t y) const { return pixel(x, y)[3]; }
  bool sentinelIntact() const {
    const std::size_t w = width + 2 * kBorder, h = height + 2 * kBorder;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const bool inCell = x >= kBorder && x < kBorder + width && y >= kBorder && y < kBorder + height;
        if (!inCell && rgba[(y * w + x) * 4] != kSentinel) return false;
      }
    return true;
  }

  std::size_t width, height;
  std::vector<std::uint8_t> coverage;
  std::vector<std::uint8_t> rgba;
};

TEST(TextHalo, FallsOffOutsideAnEdgeAsAGaussianOfTheGivenSigma) {
  // A 60 x 60 block in a 160 x 160 cell; along the middle of its right edge the halo is the
  // one-dimensional step blurred: 0.9 * P(N(0, sigma) > distance of the pixel centre).
  Fixture f(160, 160);
  f.fill(50, 50, 110, 110, 255);
  const float sigma = 4.0f;
  f.compose(sigma);
  const std::size_t y = 80;
  for (std::size_t d : {0u, 1u, 2u, 4u, 6u, 8u}) {
    const double centre = static_cast<double>(d) + 0.5;
    const double expected = 255.0 * 0.9 * 0.5 * std::erfc(centre / (sigma * std::sqrt(2.0)));
    EXPECT_NEAR(f.alphaAt(110 + d, y), expected, 1.5) << "distance " << d;
  }
  // Past three sigma (12 pixels) of the ink nothing is left, and the glyph itself is opaque.
  for (std::size_t x = 110 + 12; x < 160; ++x) ASSERT_EQ(f.alphaAt(x, y), 0) << "at " << x;
  EXPECT_EQ(f.alphaAt(80, y), 255);
  // Premultiplied white: every channel carries the same value.
  for (std::size_t x = 0; x < 160; ++x) {
    const std::uint8_t* p = f.pixel(x, y);
    ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << "at " << x;
  }
}

TEST(TextHalo, GlyphLiesOverItsHaloSourceOver) {
  // Without blur the halo is the glyph's own coverage: a + 0.9 a (1 - a).
  struct Case {
    std::uint8_t coverage;
    std::uint8_t expected;
  };
  for (const Case c : {Case{0, 0}, Case{51, 88}, Case{128, 185}, Case{255, 255}}) {
    Fixture f(3, 1);
    f.fill(0, 0, 3, 1, c.coverage);
    f.fill(1, 0, 2, 1, 255);  // keeps the cell from being empty when the case's coverage is 0
    f.compose(0.0f);
    EXPECT_EQ(f.alphaAt(0, 0), c.expected) << int(c.coverage);
  }
}

TEST(TextHalo, EmptyCellIsClearedAndInkAtTheCellEdgeStaysInside) {
  Fixture empty(20, 10);
  empty.compose(3.0f);
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 0; x < 20; ++x) ASSERT_EQ(empty.alphaAt(x, y), 0);
  EXPECT_TRUE(empty.sentinelIntact());

  // Ink on all four edges: the halo would reach far past the cell; it must be cut at its edge.
  Fixture edges(30, 20);
  edges.fill(0, 0, 30, 1, 255);
  edges.fill(0, 19, 30, 20, 255);
  edges.fill(0, 0, 1, 20, 255);
  edges.fill(29, 0, 30, 20, 255);
  edges.compose(6.0f);
  EXPECT_TRUE(edges.sentinelIntact());
  EXPECT_GT(edges.alphaAt(15, 10), 0);
}

}  // namespace
