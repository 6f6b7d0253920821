/*
 * Checks the vertex data that writeVertices() produces from hand-made columns. The fixture sets
 * grid and atlas metrics directly, a test fills in the columns, and fill() writes into a plain
 * float array and returns the number of floats written. A quad takes 48 floats, six vertices of
 * eight, and quads are packed without gaps, so skipped cells leave no hole and vertex() can
 * address the result by quad number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {
// A 20-row grid of 16 x 21 cells with a 19-pixel margin at 1920 x 1080, atlas of 75 columns.
class FrameVertices : public ::testing::Test {
 protected:
  void SetUp() override {
    r = TA::bare();
    TA::cellW(*r) = 16;
    TA::cellH(*r) = 21;
    TA::padX(*r) = 19;
    TA::padY(*r) = 19;
    TA::rows(*r) = 20;
    TA::cols(*r) = 4;
    TA::atlasCols(*r) = 75;
    TA::atlasUStep(*r) = 1.0f / 75.0f;
    TA::atlasVStep(*r) = 0.5f;
    // Six vertices of eight floats for 4 x 20 cells plus two spare quads a column: 48 * 88 = 4224
    // floats.
    TA::bufferCapacityFloats(*r) = 6 * 8 * (4 * 20 + 2 * 4);
    // -99 marks floats that were never written, which shows that skipped cells leave the buffer
    // untouched.
    out.assign(static_cast<std::size_t>(TA::bufferCapacityFloats(*r)), -99.0f);
  }

  // A column ready to draw, with no delay and neutral per-row values. The three arrays need one
  // entry for each of the 20 rows.
  TA::Column column(double head, std::int64_t length, float bright = 1.0f, float scale = 1.0f) {
    TA::Column c;
    c.head = head;
    c.length = length;
    c.bright = bright;
    c.scale = scale;
    c.delay = 0.0;
    c.glyph.assign(20, 5);
    c.lit.assign(20, 0.0f);
    c.stat.assign(20, 1.0f);
    return c;
  }

  std::int64_t fill() { return TA::writeVertices(*r, out.data(), 1920.0f, 1080.0f); }
  // Vertex v of quad q: x, y, u, v, r, g, b, a.
  const float* vertex(int q, int v) const { return out.data() + q * 48 + v * 8; }

  std::shared_ptr<GlyphfallRenderer> r;
  std::vector<float> out;
};

TEST_F(FrameVertices, WaitingAndOffGridColumnsWriteNothing) {
  auto waiting = column(5.0, 5);
  waiting.delay = 0.5;
  // The second column ends above the grid: its head is at row -3 and the trail lies higher still.
  TA::columns(*r) = {waiting, column(-3.0, 3)};
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(out[0], -99.0f);
}

TEST_F(FrameVertices, HeadCellUsesPaleHeadColourEvenInDimmestColumn) {
  // Length 1 leaves just the head cell, so the one quad written must be the head.
  TA::columns(*r) = {column(2.5, 1, 0.32f)};
  ASSERT_EQ(fill(), 48);
  const float headMul = 0.32f * 0.18f + 0.82f;
  EXPECT_NEAR(headMul, 0.8776f, 1e-6f);
  for (int v = 0; v < 6; ++v) {
    EXPECT_FLOAT_EQ(vertex(0, v)[4], TA::headGreen(*r)[0] * headMul);
    EXPECT_FLOAT_EQ(vertex(0, v)[5], TA::headGreen(*r)[1] * headMul);
    EXPECT_FLOAT_EQ(vertex(0, v)[6], TA::headGreen(*r)[2] * headMul);
    EXPECT_EQ(vertex(0, v)[7], 1.0f);
  }
}

TEST_F(FrameVertices, HeadBelowGridDrawsOnlyTrailColours) {
  TA::columns(*r) = {column(21.0, 4)};  // head row 21; rows 19 and 18 are in the grid
  ASSERT_EQ(fill(), 2 * 48);
  for (int q = 0; q < 2; ++q) EXPECT_LT(vertex(q, 0)[4], 0.2f) << "trail red stays low, head red is 0.87";
}

TEST_F(FrameVertices, TrailCellsBelowTwoPercentAreDropped) {
  struct Case {
    std::int64_t length;
    bool drawn;  // the last cell of the trail, lit 0, stat 0.72, in a column of bright 0.32
  } cases[] = {{20, false}, {10, true}};
  // Length 20 puts the head at 38 and its last cell at 38 - 19 = 19; length 10 puts them at 28 and
  // 19. The cell is on the same row both times, but the longer trail has faded further at its end.
  for (const auto& c : cases) {
    // The head lies below the grid so that only the last trail cell falls on row 19.
    auto col = column(static_cast<double>(c.length - 1 + 19), c.length, 0.32f);
    col.stat.assign(20, 0.72f);
    TA::columns(*r) = {col};
    EXPECT_EQ(fill(), c.drawn ? 48 : 0) << "length " << c.length;
  }
}

TEST_F(FrameVertices, FullIntensityTrailCellLiftsRedAndBlueOnly) {
  auto col = column(1.0, 2);
  col.lit.assign(20, 1.0f);
  TA::columns(*r) = {col};
  ASSERT_EQ(fill(), 96);
  // The head is written first, so quad 0 is the head on row 1 and quad 1 the trail cell on row 0.
  const float* trail = vertex(1, 0);
  EXPECT_NEAR(trail[4], 0.13f, 1e-6f);
  EXPECT_NEAR(trail[5], 1.0f, 1e-6f);
  EXPECT_NEAR(trail[6], 0.38f, 1e-6f);
}

TEST_F(FrameVertices, QuadGeometryAndAtlasCell) {
  auto col = column(0.0, 1, 1.0f, 1.0f);
  col.glyph[0] = 75;  // atlas column 0, row 1
  // The first column is off the grid and writes nothing, so quad 0 belongs to column 1. Its x
  // position must come from the column index, not from the count of quads written.
  TA::columns(*r) = {column(-5.0, 1), col};
  ASSERT_EQ(fill(), 48);
  // Column 1: centre x = 24 px, half width (16 + 38) / 2 = 27; row 0 centre y = 10.5, half height 29.5.
  const float xl = ((24.0f - 27.0f) / 1920.0f) * 2 - 1, xr = ((24.0f + 27.0f) / 1920.0f) * 2 - 1;
  // Pixel y grows downwards and clip-space y upwards, hence the 1 - term. The top edge lies at
  // 10.5 - 29.5 = -19 px, so yt is slightly above 1: the margin may reach past the screen edge and
  // is not clamped.
  const float yt = 1 - ((10.5f - 29.5f) / 1080.0f) * 2, yb = 1 - ((10.5f + 29.5f) / 1080.0f) * 2;
  const float u0 = 0.0f, u1 = 1.0f / 75.0f, v0 = 0.5f, v1 = 1.0f;
  // Two triangles sharing the diagonal from top left to bottom right, whose two corners are
  // therefore repeated.
  const float expected[6][4] = {{xl, yt, u0, v0}, {xl, yb, u0, v1}, {xr, yb, u1, v1},
                                {xl, yt, u0, v0}, {xr, yb, u1, v1}, {xr, yt, u1, v0}};
  for (int v = 0; v < 6; ++v)
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(vertex(0, v)[k], expected[v][k]) << "vertex " << v << " field " << k;
}

TEST_F(FrameVertices, DepthEnlargesDimColumnsOnlyWhenSwitchedOn) {
  struct Case {
    bool depth;
    float bright, factor;
  } cases[] = {{false, 0.32f, 1.0f}, {true, 0.32f, 1.196f}, {true, 0.6f, 1.0f}, {true, 0.9f, 1.0f}};
  for (const auto& c : cases) {
    TA::useDepthBlur(*r) = c.depth;
    TA::columns(*r) = {column(0.0, 1, c.bright, 0.8f)};
    ASSERT_EQ(fill(), 48);
    // Vertices 0 and 5 are the top left and top right corners. Clip space is 2 wide, so half the
    // difference times 1920 gives pixels: 54 * 0.8 = 43.2 without enlargement, about 51.67 with
    // the factor 1.196.
    const float widthPx = (vertex(0, 5)[0] - vertex(0, 0)[0]) / 2.0f * 1920.0f;
    EXPECT_NEAR(widthPx, 54.0f * 0.8f * c.factor, 1e-2f) << "depth " << c.depth << " bright " << c.bright;
  }
}

TEST_F(FrameVertices, CapacityLimitDropsEveryLaterCell) {
  // The writer keeps 96 floats in reserve: after three quads 144 + 96 reaches the capacity of 240,
  // and the remaining 17 of the 20 cells are dropped.
  TA::bufferCapacityFloats(*r) = 96 + 3 * 48;  // room for three quads below the limit
  TA::columns(*r) = {column(9.0, 10), column(9.0, 10)};
  EXPECT_EQ(fill(), 3 * 48);
  EXPECT_EQ(out[3 * 48], -99.0f);
}
}  // namespace
