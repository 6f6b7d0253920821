/*
 * Opens the renderer's private methods and fields to tests through static functions, most of which
 * take the renderer as their first argument. bare() makes a renderer for tests that need no GPU,
 * the forwarding functions run single steps such as update() or encodePasses(), and the field
 * accessors return references, so a test can set a value before a step and read the result after
 * it. Nothing is checked on the way, so a test must itself meet whatever a step requires.
 */
#pragma once
// The tests' one way into the renderer's private state and operations.
#include <memory>

#include "render/GlyphfallRenderer.h"

struct GlyphfallRendererTestAccess {
  using Column = GlyphfallRenderer::Column;

  // A renderer with its initial values and glyph tables but no device: for the simulation.
  static std::shared_ptr<GlyphfallRenderer> bare() {
    // Uses new rather than std::make_shared, because a private constructor can be reached from
    // this struct but not from inside the library's function.
    std::shared_ptr<GlyphfallRenderer> renderer(new GlyphfallRenderer());
    renderer->buildGlyphTables();
    return renderer;
  }

  static Column newColumn(GlyphfallRenderer& r, bool initial) { return r.newColumn(initial); }
  static void update(GlyphfallRenderer& r, double dt) { r.update(dt); }
  static void rebuild(GlyphfallRenderer& r, gpu::Size size) { r.rebuild(size); }
  static void buildAtlas(GlyphfallRenderer& r, float glyphSize) { r.buildAtlas(glyphSize); }
  static std::int64_t writeVertices(const GlyphfallRenderer& r, float* out, float width, float height) {
    return r.writeVertices(out, width, height);
  }
  static void encodePasses(GlyphfallRenderer& r, gpu::CommandBuffer& cb, const gpu::Drawable& drawable,
                           const std::shared_ptr<gpu::Buffer>& vertexBuffer, std::int64_t floatCount, gpu::Size size,
                           double now) {
    r.encodePasses(cb, drawable, vertexBuffer, floatCount, size, now);
  }

// Defines one static accessor named like its field: GLYPHFALL_TEST_FIELD(cols) becomes
// cols(GlyphfallRenderer& r), returning r.cols. With auto& the result is the member itself and not
// a copy, so useMessages(*r) = true changes the renderer. A field renamed in the renderer stops
// compiling until its entry here follows.
#define GLYPHFALL_TEST_FIELD(name) \
  static auto& name(GlyphfallRenderer& r) { return r.name; }
  GLYPHFALL_TEST_FIELD(device)
  GLYPHFALL_TEST_FIELD(queue)
  GLYPHFALL_TEST_FIELD(rainPipeline)
  GLYPHFALL_TEST_FIELD(postPipeline)
  GLYPHFALL_TEST_FIELD(downPipeline)
  GLYPHFALL_TEST_FIELD(sampler)
  GLYPHFALL_TEST_FIELD(atlas)
  GLYPHFALL_TEST_FIELD(sceneTex)
  GLYPHFALL_TEST_FIELD(downTex)
  GLYPHFALL_TEST_FIELD(blurTex)
  GLYPHFALL_TEST_FIELD(mpsBlur)
  GLYPHFALL_TEST_FIELD(inflight)
  GLYPHFALL_TEST_FIELD(buffers)
  GLYPHFALL_TEST_FIELD(bufIndex)
  GLYPHFALL_TEST_FIELD(bufferCapacityFloats)
  GLYPHFALL_TEST_FIELD(baseGreen)
  GLYPHFALL_TEST_FIELD(headGreen)
  GLYPHFALL_TEST_FIELD(useCrt)
  GLYPHFALL_TEST_FIELD(useDepthBlur)
  GLYPHFALL_TEST_FIELD(useDynamics)
  GLYPHFALL_TEST_FIELD(useMessages)
  GLYPHFALL_TEST_FIELD(speedMul)
  GLYPHFALL_TEST_FIELD(density)
  GLYPHFALL_TEST_FIELD(fontScale)
  GLYPHFALL_TEST_FIELD(bloomStrength)
  GLYPHFALL_TEST_FIELD(glowAmt)
  GLYPHFALL_TEST_FIELD(needsRebuild)
  GLYPHFALL_TEST_FIELD(highlightTau)
  GLYPHFALL_TEST_FIELD(gStrings)
  GLYPHFALL_TEST_FIELD(gMirror)
  GLYPHFALL_TEST_FIELD(gRandomCount)
  GLYPHFALL_TEST_FIELD(gLetter)
  GLYPHFALL_TEST_FIELD(quotes)
  GLYPHFALL_TEST_FIELD(activeMessageCols)
  GLYPHFALL_TEST_FIELD(cellW)
  GLYPHFALL_TEST_FIELD(cellH)
  GLYPHFALL_TEST_FIELD(padX)
  GLYPHFALL_TEST_FIELD(padY)
  GLYPHFALL_TEST_FIELD(atlasCellW)
  GLYPHFALL_TEST_FIELD(atlasCellH)
  GLYPHFALL_TEST_FIELD(atlasCols)
  GLYPHFALL_TEST_FIELD(atlasRows)
  GLYPHFALL_TEST_FIELD(atlasUStep)
  GLYPHFALL_TEST_FIELD(atlasVStep)
  GLYPHFALL_TEST_FIELD(cols)
  GLYPHFALL_TEST_FIELD(rows)
  GLYPHFALL_TEST_FIELD(drawableSize)
  GLYPHFALL_TEST_FIELD(columns)
  GLYPHFALL_TEST_FIELD(lastTime)
  GLYPHFALL_TEST_FIELD(startTime)
  GLYPHFALL_TEST_FIELD(random)
#undef GLYPHFALL_TEST_FIELD
};
