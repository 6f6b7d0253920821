/*
 * Creates the renderer on a software device told to refuse a chosen creation, then checks which
 * objects exist and what was logged. Setup makes the library, the rain, downsample and post
 * pipelines, and then the sampler. Without a command queue there is no renderer at all, while a
 * later failure gives one that lacks the objects from that step on. The last test covers which
 * state a release drops and which it keeps.
 */
#include <gtest/gtest.h>

#include "gpu/soft/api/SoftDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;
using gpu::soft::SoftDevice;
using Fault = SoftDevice::FaultKind;

namespace {
const std::string kSetupPrefix = "Glyphfall Metal-Setup fehlgeschlagen: ";

// The capture is in place before a test creates its renderer, so it sees the lines logged during
// setup.
struct SetupRig {
  std::shared_ptr<SoftDevice> device = std::make_shared<SoftDevice>(2);
  LogCapture log;
};

TEST(RendererSetup, NoCommandQueueMeansNoRendererAndNoLog) {
  SetupRig s;
  s.device->failNext(Fault::Queue, 1);
  EXPECT_FALSE(GlyphfallRenderer::create(s.device));
  EXPECT_TRUE(s.log.lines().empty());
}

TEST(RendererSetup, CompleteSetup) {
  SetupRig s;
  auto r = GlyphfallRenderer::create(s.device);
  ASSERT_TRUE(r);
  EXPECT_TRUE(TA::rainPipeline(*r) && TA::downPipeline(*r) && TA::postPipeline(*r) && TA::sampler(*r));
  EXPECT_TRUE(s.log.lines().empty());
  EXPECT_EQ(TA::gStrings(*r).size(), 104u);
  EXPECT_EQ(TA::inflight(*r).count(), 3);
  EXPECT_LE(TA::lastTime(*r), TA::startTime(*r));
  EXPECT_TRUE(TA::columns(*r).empty());
  EXPECT_EQ(TA::drawableSize(*r), (gpu::Size{0, 0}));
  EXPECT_EQ(TA::bloomStrength(*r), 0.9f);
  EXPECT_FALSE(TA::atlas(*r) || TA::sceneTex(*r) || TA::mpsBlur(*r));
}

TEST(RendererSetup, ClockIsReadTwiceLastTimeFirst) {
  SetupRig s;
  // With the clock held, both readings must be equal; their order shows only on a running clock,
  // in the comparison CompleteSetup makes.
  s.device->mediaClock().setManual(5.0);
  auto r = GlyphfallRenderer::create(s.device);
  EXPECT_EQ(TA::lastTime(*r), 5.0);
  EXPECT_EQ(TA::startTime(*r), 5.0);
}

TEST(RendererSetup, EachFailureLogsOnceAndStopsTheLaterSteps) {
  struct Case {
    Fault fault;
    int skip;  // successful creations of that kind before the failure
    bool rain, down, post, sampler, logged;
  } cases[] = {
      {Fault::Library, 0, false, false, false, false, true}, {Fault::Pipeline, 0, false, false, false, false, true},
      {Fault::Pipeline, 1, true, false, false, false, true}, {Fault::Pipeline, 2, true, true, false, false, true},
      {Fault::Sampler, 0, true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(c.fault) << " after " << c.skip);
    SetupRig s;
    // Pipeline with skip 2 lets the rain and downsample pipelines through and refuses the post
    // one. The sampler is then missing too, although nothing was set to refuse it, because setup
    // stopped.
    s.device->failNext(c.fault, 1, c.skip);
    auto r = GlyphfallRenderer::create(s.device);
    ASSERT_TRUE(r) << "a failed shader setup still yields a renderer";
    EXPECT_EQ(static_cast<bool>(TA::rainPipeline(*r)), c.rain);
    EXPECT_EQ(static_cast<bool>(TA::downPipeline(*r)), c.down);
    EXPECT_EQ(static_cast<bool>(TA::postPipeline(*r)), c.post);
    EXPECT_EQ(static_cast<bool>(TA::sampler(*r)), c.sampler);
    EXPECT_EQ(TA::gStrings(*r).size(), 104u) << "the glyph tables are complete whatever failed";
    const auto lines = s.log.lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      // Searching backwards from position 0 can match only at the start of the line, so any other
      // line gives npos.
      EXPECT_EQ(lines[0].rfind(kSetupPrefix, 0), 0u) << lines[0];
      EXPECT_GT(lines[0].size(), kSetupPrefix.size()) << "the error text follows the prefix";
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(RendererSetup, ReleaseResourcesDropsOnlySizeDependentState) {
  SetupRig s;
  auto r = GlyphfallRenderer::create(s.device);
  TA::rebuild(*r, {320, 200});
  TA::bufIndex(*r) = 2;
  TA::activeMessageCols(*r) = 1;
  // The second round releases state that is already empty and must end the same way.
  for (int twice = 0; twice < 2; ++twice) {
    r->releaseResources();
    EXPECT_FALSE(TA::sceneTex(*r) || TA::downTex(*r) || TA::blurTex(*r) || TA::atlas(*r) || TA::mpsBlur(*r));
    EXPECT_TRUE(TA::buffers(*r).empty());
    EXPECT_TRUE(TA::columns(*r).empty());
    EXPECT_EQ(TA::drawableSize(*r), (gpu::Size{0, 0}));
    EXPECT_TRUE(TA::rainPipeline(*r) && TA::postPipeline(*r) && TA::sampler(*r));
    EXPECT_EQ(TA::bufIndex(*r), 2);
    EXPECT_EQ(TA::activeMessageCols(*r), 1);
    // The column count of the 320 wide rebuild survives although the columns are gone, so cols and
    // the size of columns disagree after a release.
    EXPECT_EQ(TA::cols(*r), 21);
  }
}
}  // namespace
