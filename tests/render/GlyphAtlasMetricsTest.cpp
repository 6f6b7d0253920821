#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;

namespace {

const std::string kTextureFailed = "Glyphfall: Atlas-Textur konnte nicht erzeugt werden";

struct Metrics {
  std::int64_t cellW, cellH, cols, rows, width, height;
};

Metrics metricsOf(GlyphfallRenderer& r) {
  return {TA::atlasCellW(r),
          TA::atlasCellH(r),
          TA::atlasCols(r),
          TA::atlasRows(r),
          TA::atlasCols(r) * TA::atlasCellW(r),
          TA::atlasRows(r) * TA::atlasCellH(r)};
}

void expectMetrics(GlyphfallRenderer& r, const Metrics& m) {
  EXPECT_EQ(TA::atlasCellW(r), m.cellW);
  EXPECT_EQ(TA::atlasCellH(r), m.cellH);
  EXPECT_EQ(TA::atlasCols(r), m.cols);
  EXPECT_EQ(TA::atlasRows(r), m.rows);
  EXPECT_EQ(metricsOf(r).width, m.width);
  EXPECT_EQ(metricsOf(r).height, m.height);
  EXPECT_EQ(TA::atlasUStep(r), 1.0f / static_cast<float>(m.cols));
  EXPECT_EQ(TA::atlasVStep(r), 1.0f / static_cast<float>(m.rows));
}

// Without a device every build ends at the texture; the metrics are stored all the same.
TEST(GlyphAtlasMetrics, FollowTheGridAtWorkedSizes) {
  struct Case {
    double w, h;
    float fontScale, glow;
    Metrics expected;
  };
  const Case cases[] = {
      // Defaults: glyph size 20, 16 x 21 cells with a margin of 19.
      {1920, 1080, 1.0f, 0.45f, {54, 59, 75, 2, 4050, 118}},
      // Glyph size 12, margin 11: all 104 glyphs in one row.
      {1920, 1080, 0.6f, 0.45f, {32, 35, 104, 1, 3328, 35}},
      // Glyph size 12 without glow, margin 6.
      {1920, 1080, 0.6f, 0.0f, {22, 25, 104, 1, 2288, 25}},
      // The largest: glyph size 76, margin 107; the last row holds 6 glyphs.
      {5120, 2880, 1.8f, 1.0f, {274, 294, 14, 8, 3836, 2352}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " fontScale " << c.fontScale << " glow " << c.glow);
    auto r = TA::bare();
    TA::fontScale(*r) = c.fontScale;
    TA::glowAmt(*r) = c.glow;
    LogCapture log;
    TA::rebuild(*r, {c.w, c.h});
    expectMetrics(*r, c.expected);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kTextureFailed), 1);
    EXPECT_FALSE(TA::atlas(*r));
  }
}

TEST(GlyphAtlasMetrics, SizeCheckLogsAndStopsAboveTheTextureLimit) {
  struct Case {
    float cellW, cellH, pad;
    Metrics expected;
    std::string line;  // the one line logged
  };
  const Case cases[] = {
      // A cell wider than the limit itself.
      {16,
       21,
       8200,
       {16416, 16421, 1, 104, 16416, 1707784},
       "Glyphfall: Atlas zu gross (16416x1707784) - Aufbau abgebrochen"},
      // One cell a row, 104 rows: too tall by 48 texels.
      {4000, 158, 0, {4000, 158, 1, 104, 4000, 16432}, "Glyphfall: Atlas zu gross (4000x16432) - Aufbau abgebrochen"},
      // Wider than an atlas row but within the limit: built, one cell a row.
      {5000, 10, 0, {5000, 10, 1, 104, 5000, 1040}, kTextureFailed},
      // Exactly at the limit is allowed.
      {16384, 1, 0, {16384, 1, 1, 104, 16384, 104}, kTextureFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = TA::bare();
    TA::cellW(*r) = c.cellW;
    TA::cellH(*r) = c.cellH;
    TA::padX(*r) = c.pad;
    TA::padY(*r) = c.pad;
    LogCapture log;
    TA::buildAtlas(*r, 20.0f);
    expectMetrics(*r, c.expected);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(TA::atlas(*r));
  }
}

}  // namespace
