/*
 * Checks how a rebuild turns a drawable size, font scale and glow into the cell grid, the vertex
 * buffers, the render targets and the blur. Tests call rebuild directly, without a layer or a
 * frame, and read the results back from the renderer. Later tests rebuild the same renderer twice
 * to separate what is kept from what is replaced, and arm device faults to see which failures are
 * logged and which just leave a field empty.
 */
#include <gtest/gtest.h>

#include "gpu/soft/api/SoftDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RendererTestAccess.h"

using TA = GlyphfallRendererTestAccess;
using gpu::soft::SoftDevice;

namespace {
// Unlike a frame, a direct rebuild needs no clock or drawable, so the fixture holds just the
// device and the renderer.
class GridLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<SoftDevice>(2);
    r = GlyphfallRenderer::create(device);
    ASSERT_TRUE(r);
  }
  std::shared_ptr<SoftDevice> device;
  std::shared_ptr<GlyphfallRenderer> r;
};

// The first four values are inputs, the rest are expected results. Rows are the whole cells that
// fit plus 2: 1080 / 21 gives 51, so 53. Capacity counts floats, 48 for each of cols * rows + 2 *
// cols: 48 * (6360 + 240) = 316800. dW and dH are a quarter of the drawable, rounded down but at
// least 1, so 1927 gives 481 and 3 gives 1.
struct Worked {
  double w, h;
  float fontScale, glow;
  float cellW, cellH, pad;
  std::int64_t cols, rows, capacity;
  std::size_t dW, dH;
  float sigma;
};

TEST_F(GridLayout, WorkedSizes) {
  const Worked cases[] = {
      {1920, 1080, 1.0f, 0.45f, 16, 21, 19, 120, 53, 316800, 480, 270, 1.6875f},
      {2880, 1800, 1.0f, 0.45f, 26, 35, 30, 110, 53, 290400, 720, 450, 2.8125f},
      {5120, 2880, 1.0f, 0.45f, 38, 51, 44, 134, 58, 385920, 1280, 720, 4.5f},
      {296, 184, 1.0f, 0.45f, 15, 19, 17, 19, 11, 11856, 74, 46, 0.2875f},
      {1920, 1080, 0.6f, 0.45f, 10, 13, 11, 192, 85, 6 * 8 * (192 * 85 + 2 * 192), 480, 270, 1.6875f},
      {1920, 1080, 1.8f, 0.45f, 29, 38, 33, 66, 30, 6 * 8 * (66 * 30 + 2 * 66), 480, 270, 1.6875f},
      {1920, 1080, 1.0f, 0.0f, 16, 21, 10, 120, 53, 316800, 480, 270, 1.6875f},
      {1920, 1080, 1.0f, 1.0f, 16, 21, 28, 120, 53, 316800, 480, 270, 1.6875f},
      {1927, 1080, 1.0f, 0.45f, 16, 21, 19, 120, 53, 316800, 481, 270, 1.6875f},
      {1, 1, 1.0f, 0.45f, 15, 19, 17, 1, 2, 192, 1, 1, 0.0f},
      {640, 3, 1.0f, 0.45f, 15, 19, 17, 42, 2, 6 * 8 * (42 * 2 + 2 * 42), 160, 1, 0.0f},
  };
  // One renderer serves the whole table, so each later case also shows that nothing of the
  // previous grid lingers.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " fontScale " << c.fontScale << " glow " << c.glow);
    // Scale and glow must be set before the rebuild that reads them. Glow changes the margin but
    // not the cell: at 1080 high, glow 0 gives 10 and glow 1 gives 28.
    TA::fontScale(*r) = c.fontScale;
    TA::glowAmt(*r) = c.glow;
    TA::rebuild(*r, {c.w, c.h});
    EXPECT_EQ(TA::cellW(*r), c.cellW);
    EXPECT_EQ(TA::cellH(*r), c.cellH);
    EXPECT_EQ(TA::padX(*r), c.pad);
    EXPECT_EQ(TA::padY(*r), c.pad);
    EXPECT_EQ(TA::cols(*r), c.cols);
    EXPECT_EQ(TA::rows(*r), c.rows);
    EXPECT_EQ(TA::bufferCapacityFloats(*r), c.capacity);
    EXPECT_EQ(TA::columns(*r).size(), static_cast<std::size_t>(c.cols));
    ASSERT_EQ(TA::buffers(*r).size(), 3u);
    // The capacity is in floats and the buffer length in bytes, hence the factor 4.
    EXPECT_EQ(TA::buffers(*r)[0]->length(), static_cast<std::size_t>(c.capacity) * 4);
    // Asserted, because the lines below dereference these pointers.
    ASSERT_TRUE(TA::sceneTex(*r) && TA::downTex(*r) && TA::blurTex(*r) && TA::mpsBlur(*r));
    EXPECT_EQ(TA::sceneTex(*r)->width(), static_cast<std::size_t>(c.w));
    EXPECT_EQ(TA::sceneTex(*r)->height(), static_cast<std::size_t>(c.h));
    EXPECT_EQ(TA::downTex(*r)->width(), c.dW);
    EXPECT_EQ(TA::downTex(*r)->height(), c.dH);
    EXPECT_EQ(TA::blurTex(*r)->width(), c.dW);
    EXPECT_EQ(TA::blurTex(*r)->height(), c.dH);
    // In the larger cases sigma equals height / 640, as 1080 / 640 = 1.6875; for heights of 1 and
    // 3 it is 0.
    EXPECT_EQ(TA::mpsBlur(*r)->sigma(), c.sigma);
    EXPECT_EQ(TA::mpsBlur(*r)->edgeMode(), gpu::EdgeMode::Clamp);
    EXPECT_FALSE(TA::needsRebuild(*r));
    EXPECT_EQ(TA::drawableSize(*r), (gpu::Size{c.w, c.h}));
  }
}

TEST_F(GridLayout, TargetFormatsAndUsages) {
  TA::rebuild(*r, {64, 48});
  EXPECT_EQ(TA::sceneTex(*r)->pixelFormat(), gpu::PixelFormat::BGRA8Unorm);
  EXPECT_EQ(TA::sceneTex(*r)->usage(), gpu::Usage::ShaderRead | gpu::Usage::RenderTarget);
  EXPECT_EQ(TA::downTex(*r)->usage(), gpu::Usage::ShaderRead | gpu::Usage::RenderTarget);
  // The blur result is written by a shader and not drawn into, so it has ShaderWrite where the
  // other two have RenderTarget.
  EXPECT_EQ(TA::blurTex(*r)->usage(), gpu::Usage::ShaderRead | gpu::Usage::ShaderWrite);
}

// The steps fit height / 55, rounded and held between 18 and 48: 1017 / 55 = 18.49 gives 18, and
// 1018 / 55 = 18.51 gives 19.
TEST_F(GridLayout, BaseSizeStepsAtHalfRows) {
  // cellH = ceil(1.05 * baseSize) at fontScale 1: heights of 1017 or less give 18, 1018 gives 19,
  // 2612 gives 47 and 2613 or more give 48.
  const struct {
    double h;
    float cellH;
  } cases[] = {{500, 19}, {1017, 19}, {1018, 20}, {2612, 50}, {2613, 51}, {8000, 51}};
  for (const auto& c : cases) {
    TA::rebuild(*r, {800, c.h});
    EXPECT_EQ(TA::cellH(*r), c.cellH) << "height " << c.h;
  }
}

TEST_F(GridLayout, SecondRebuildKeepsMetricsAndRingPositionButNotColumns) {
  TA::rebuild(*r, {800, 600});
  // Plants values a rebuild would not produce itself, so it shows which state survives: the ring
  // index stays, while the active message count returns to 0 and the columns are made anew.
  TA::bufIndex(*r) = 2;
  TA::activeMessageCols(*r) = 2;
  TA::columns(*r)[0].length = 9999;
  const auto capacity = TA::bufferCapacityFloats(*r);
  TA::rebuild(*r, {800, 600});
  EXPECT_EQ(TA::bufferCapacityFloats(*r), capacity);
  EXPECT_EQ(TA::bufIndex(*r), 2);
  EXPECT_EQ(TA::activeMessageCols(*r), 0);
  EXPECT_NE(TA::columns(*r)[0].length, 9999);
  // Each column keeps one glyph entry per grid row, so its size has to follow the row count.
  for (const auto& column : TA::columns(*r)) EXPECT_EQ(column.glyph.size(), static_cast<std::size_t>(TA::rows(*r)));
}

TEST_F(GridLayout, NoVertexBufferLogsOnceAndNextRebuildTriesAgain) {
  LogCapture log;
  device->failNext(SoftDevice::FaultKind::Buffer, 3);
  TA::rebuild(*r, {320, 200});
  EXPECT_TRUE(TA::buffers(*r).empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Glyphfall: Vertex-Puffer konnten nicht angelegt werden"});

  log.clear();
  // Two of three allocations fail, and the rebuild settles for the one buffer it got.
  device->failNext(SoftDevice::FaultKind::Buffer, 2);
  TA::rebuild(*r, {320, 200});
  EXPECT_EQ(TA::buffers(*r).size(), 1u) << "one or two buffers make a smaller ring, without a log line";
  EXPECT_TRUE(log.lines().empty());

  TA::rebuild(*r, {320, 200});
  EXPECT_EQ(TA::buffers(*r).size(), 3u);
}

TEST_F(GridLayout, MissingTargetsAndBlurLeaveFieldsEmptyWithoutLog) {
  LogCapture log;
  // A clean rebuild first fills the fields, so the empty ones below were cleared by the failing
  // rebuild and were not simply never set.
  TA::rebuild(*r, {320, 200});
  // Four faults are needed because the atlas texture takes the first; with three, one of the
  // targets would still be made.
  device->failNext(SoftDevice::FaultKind::Texture, 4);  // atlas, scene, down, blur
  device->failNext(SoftDevice::FaultKind::Blur, 1);
  TA::rebuild(*r, {320, 200});
  EXPECT_FALSE(TA::sceneTex(*r));
  EXPECT_FALSE(TA::downTex(*r));
  EXPECT_FALSE(TA::blurTex(*r));
  EXPECT_FALSE(TA::mpsBlur(*r));
  EXPECT_TRUE(TA::atlas(*r)) << "a failed atlas upload keeps the earlier atlas";
  // Just the atlas failure is logged; missing targets and blur must be noticed by testing the
  // fields.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Glyphfall: Atlas-Textur konnte nicht erzeugt werden"});
}
}  // namespace
