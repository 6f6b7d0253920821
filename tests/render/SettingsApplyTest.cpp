/*
 * Applies settings records to a bare renderer and checks the working values it derives, down to
 * the float rounding. Numbers are clamped, speed and density stay doubles while the others narrow
 * to float, colours pass through unclamped and also give the head tint, and switches are copied.
 * Each apply raises the rebuild flag as well, even when the record has not changed.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "settings/GlyphfallSettings.h"
#include "tests/support/RendererTestAccess.h"

namespace {

using Access = GlyphfallRendererTestAccess;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The head tint as 32-bit arithmetic gives it, each step rounded on its own.
float expectedHead(float channel) {
  // volatile makes each step a stored 32-bit value, so the compiler cannot fuse product and sum
  // into one rounding. A channel of 0.5 gives 0.075, then 0.925.
  volatile float product = channel * 0.15f;
  volatile float sum = product + 0.85f;
  // A NaN sum fails the comparison and so gives 1, which the NaN colour case below relies on.
  return sum < 1.0f ? sum : 1.0f;
}

std::shared_ptr<GlyphfallRenderer> applied(const GlyphfallSettings& s) {
  auto renderer = Access::bare();
  renderer->apply(s);
  return renderer;
}

}  // namespace

TEST(SettingsApply, DefaultsGiveTheDocumentedWorkingValues) {
  auto r = applied(GlyphfallSettings{});
  EXPECT_EQ(Access::speedMul(*r), 1.0);
  EXPECT_EQ(Access::density(*r), 1.0);
  EXPECT_EQ(Access::fontScale(*r), 1.0f);
  EXPECT_EQ(Access::bloomStrength(*r), 0.55f);
  EXPECT_EQ(Access::glowAmt(*r), 0.45f);
  EXPECT_EQ(Access::baseGreen(*r), (GlyphfallRenderer::RGB{0.1f, 1.0f, 0.35f}));
  const auto head = Access::headGreen(*r);
  EXPECT_EQ(head[0], expectedHead(0.1f));
  EXPECT_EQ(head[1], 1.0f);
  EXPECT_EQ(head[2], expectedHead(0.35f));
  // To 32-bit precision: 0.865 and 0.9025 are within one ulp of the float results.
  EXPECT_NEAR(head[0], 0.865f, FLT_EPSILON);
  EXPECT_NEAR(head[2], 0.9025f, FLT_EPSILON);
  EXPECT_FALSE(Access::useCrt(*r));
  EXPECT_TRUE(Access::useDepthBlur(*r));
  EXPECT_TRUE(Access::useDynamics(*r));
  EXPECT_FALSE(Access::useMessages(*r));
  EXPECT_TRUE(Access::needsRebuild(*r));
}

TEST(SettingsApply, ClampsEachNumberToItsRange) {
  // The rows pin these ranges: speed from 0.1 and bloom from 0, both without an upper limit;
  // density 0.2 to 1, font scale 0.6 to 1.8 and glow 0 to 1. NaN lands on the lower end of each.
  // An input of 0.05 is raised for the first three but kept for bloom and glow.
  struct Case {
    const char* what;
    double input;
    double speedMul, density;
    float fontScale, bloomStrength, glowAmt;
  };
  // Every field of a row gets the same input.
  const Case cases[] = {
      {"NaN", kNaN, 0.1, 0.2, 0.6f, 0.0f, 0.0f},
      {"minus one", -1.0, 0.1, 0.2, 0.6f, 0.0f, 0.0f},
      {"zero", 0.0, 0.1, 0.2, 0.6f, 0.0f, 0.0f},
      {"0.05", 0.05, 0.1, 0.2, 0.6f, 0.05f, 0.05f},
      {"0.59", 0.59, 0.59, 0.59, 0.6f, 0.59f, 0.59f},
      {"1.2", 1.2, 1.2, 1.0, 1.2f, 1.2f, 1.0f},
      {"1.5", 1.5, 1.5, 1.0, 1.5f, 1.5f, 1.0f},
      {"2.5", 2.5, 2.5, 1.0, 1.8f, 2.5f, 1.0f},
      {"seven", 7.0, 7.0, 1.0, 1.8f, 7.0f, 1.0f},
      {"huge", 1e300, 1e300, 1.0, 1.8f, FLT_MAX, 1.0f},
      {"infinite", INFINITY, INFINITY, 1.0, 1.8f, INFINITY, 1.0f},
      {"minus infinite", -INFINITY, 0.1, 0.2, 0.6f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlyphfallSettings s;
    s.speed = s.density = s.fontScale = s.bloomStr = s.glow = c.input;
    auto r = applied(s);
    EXPECT_EQ(Access::speedMul(*r), c.speedMul);
    EXPECT_EQ(Access::density(*r), c.density);
    EXPECT_EQ(Access::fontScale(*r), c.fontScale);
    // A finite 1e300 stops at FLT_MAX when narrowed, while a true infinity stays infinite.
    EXPECT_EQ(Access::bloomStrength(*r), c.bloomStrength);
    EXPECT_EQ(Access::glowAmt(*r), c.glowAmt);
  }
}

TEST(SettingsApply, SpeedAndDensityStayDoublesWhileTheRestNarrows) {
  GlyphfallSettings s;
  // A third has no exact float, so a trip through 32 bits would break the equality below.
  s.speed = 1.0 / 3.0;
  s.density = 0.3;
  // Adding 1 keeps the value inside the font scale's range, so only the narrowing changes it.
  s.fontScale = 1.0 / 3.0 + 1.0;
  s.bloomStr = 0.1;
  s.glow = 0.3;
  auto r = applied(s);
  EXPECT_EQ(Access::speedMul(*r), 1.0 / 3.0);
  EXPECT_EQ(Access::density(*r), 0.3);
  EXPECT_EQ(Access::fontScale(*r), static_cast<float>(1.0 / 3.0 + 1.0));
  EXPECT_EQ(Access::bloomStrength(*r), 0.1f);
  EXPECT_EQ(Access::glowAmt(*r), 0.3f);
}

TEST(SettingsApply, ColourIsNarrowedUnclampedAndTintsTheHead) {
  struct Case {
    double channel;
    float base;
    float head;
  };
  // Only the head has an upper limit: 1.7 stays 1.7 in the base, while its head of 0.255 + 0.85 =
  // 1.105 is cut to 1.
  const Case cases[] = {
      {0.0, 0.0f, 0.85f},
      {1.0, 1.0f, 1.0f},
      {1.7, 1.7f, 1.0f},
      {-2.0, -2.0f, expectedHead(-2.0f)},  // no lower clamp: 0.55
      {0.5, 0.5f, expectedHead(0.5f)},
      {0.123456789, 0.123456789f, expectedHead(0.123456789f)},
      {1e300, FLT_MAX, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    GlyphfallSettings s;
    s.colR = s.colG = s.colB = c.channel;
    auto r = applied(s);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Access::baseGreen(*r)[i], c.base);
      EXPECT_EQ(Access::headGreen(*r)[i], c.head);
    }
  }
  GlyphfallSettings s;
  s.colR = kNaN;
  auto r = applied(s);
  // NaN is unequal even to itself, so the base needs isnan rather than an equality check.
  EXPECT_TRUE(std::isnan(Access::baseGreen(*r)[0]));
  EXPECT_EQ(Access::headGreen(*r)[0], 1.0f);
}

TEST(SettingsApply, HeadRoundsTheProductBeforeTheSum) {
  // Channels where a fused multiply-add, or 64-bit arithmetic, lands on a different float.
  auto r = Access::bare();
  int differing = 0;
  // The step is 1/1024, so each channel is an exact float and survives the way through the
  // settings' double unchanged.
  for (float c = 0.0f; c < 1.0f; c += 0.0009765625f) {
    const double wide = static_cast<double>(c) * 0.15 + 0.85;
    const float fused = std::fma(c, 0.15f, 0.85f);
    // Channels where both other ways of rounding agree with the expected one prove nothing and are
    // skipped; one disagreement is enough to test the channel.
    if (static_cast<float>(wide) == expectedHead(c) && fused == expectedHead(c)) continue;
    ++differing;
    GlyphfallSettings s;
    s.colR = c;
    r->apply(s);
    ASSERT_EQ(Access::headGreen(*r)[0], expectedHead(c)) << c;
  }
  EXPECT_GT(differing, 0) << "the sweep should reach channels that tell the arithmetics apart";
}

TEST(SettingsApply, SwitchesCopyAndEveryApplyRequestsARebuild) {
  // Each switch is set against its default, so a fallback to the default would show.
  GlyphfallSettings s;
  s.crt = true;
  s.depthBlur = false;
  s.dynamics = false;
  s.messages = true;
  auto r = Access::bare();
  r->apply(s);
  EXPECT_TRUE(Access::useCrt(*r));
  EXPECT_FALSE(Access::useDepthBlur(*r));
  EXPECT_FALSE(Access::useDynamics(*r));
  EXPECT_TRUE(Access::useMessages(*r));
  // The same record again, with the flag cleared as a rebuild would leave it.
  Access::needsRebuild(*r) = false;
  r->apply(s);
  EXPECT_TRUE(Access::needsRebuild(*r));
}
