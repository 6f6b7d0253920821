#include <gtest/gtest.h>

#include <atomic>

#include "VulkanFixture.h"
#include "settings/GlyphfallSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RendererTestAccess.h"

using Fault = gpu::vulkan::VulkanDevice::FaultKind;

namespace {

// The renderer's failure paths on this device: a planned creation failure gives the renderer's
// log line and no frame; the next rebuild (settings applied) draws again.
TEST_F(VulkanTest, PlannedFailuresKeepTheRenderersLogLinesAndRecovery) {
  struct Case {
    Fault kind;
    int count;
    const char* line;  // how the log line starts
    bool atSetup;      // fails in the renderer's set-up, which is not retried
  } cases[] = {
      {Fault::Library, 1, "Glyphfall Metal-Setup fehlgeschlagen: ", true},
      {Fault::Pipeline, 1, "Glyphfall Metal-Setup fehlgeschlagen: ", true},
      {Fault::Texture, 1, "Glyphfall: Atlas-Textur konnte nicht erzeugt werden", false},
      {Fault::Buffer, 3, "Glyphfall: Vertex-Puffer konnten nicht angelegt werden", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    LogCapture log;
    device->mediaClock().setManual(3.0);
    device->failNext(c.kind, c.count);
    auto renderer = GlyphfallRenderer::create(device);
    ASSERT_TRUE(renderer);
    std::atomic<int> shown{0};
    gpu::MetalLayer layer;
    layer.setDevice(device);
    layer.setDrawableSize({96, 64});
    layer.setPresentationSink([&](const gpu::Texture&) { ++shown; });
    renderer->render(layer);
    device->waitUntilIdle();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front().rfind(c.line, 0), 0u) << log.lines().front();
    EXPECT_EQ(shown.load(), 0) << "no frame";

    renderer->apply(GlyphfallSettings{});
    device->mediaClock().advance(1.0 / 60);
    renderer->render(layer);
    device->waitUntilIdle();
    EXPECT_EQ(shown.load(), c.atSetup ? 0 : 1) << "the next rebuild draws again";
  }
}

}  // namespace
