#pragma once
// The renderer: owns the GPU objects, the glyph tables, the grid and the falling columns.
// Every operation runs on the thread that drives the view; only the completion handlers of
// committed frames run elsewhere, and they reach the renderer weakly and touch only `inflight`.
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/Device.h"
#include "gpu/MetalLayer.h"
#include "gpu/Semaphore.h"
#include "sim/RandomSource.h"

struct GlyphfallSettings;
struct GlyphfallRendererTestAccess;

class GlyphfallRenderer : public std::enable_shared_from_this<GlyphfallRenderer> {
 public:
  using RGB = std::array<float, 3>;

  // None when the device yields no command queue; setup failures are logged, not thrown.
  // Without a seed the rain's draws come from the system's entropy.
  static std::shared_ptr<GlyphfallRenderer> create(std::shared_ptr<gpu::Device> device,
                                                   std::optional<RandomSeed> seed = std::nullopt);

  GlyphfallRenderer(const GlyphfallRenderer&) = delete;
  GlyphfallRenderer& operator=(const GlyphfallRenderer&) = delete;

  // Drops every size-dependent resource; the next frame rebuilds them.
  void releaseResources();
  // Copies the clamped settings in and requests a rebuild.
  void apply(const GlyphfallSettings& settings);
  // The frame entry, once per animation tick.
  void render(gpu::MetalLayer& layer);
  // Whether each frame carries its frame rate in the lower left corner; takes effect at the
  // next rebuild, which it requests.
  void setFrameRateShown(bool shown);

  // The most floats a frame-rate counter takes: its box and every pixel of eleven characters.
  static constexpr std::int64_t kFrameRateFloats = (1 + 11 * 5 * 7) * 48;

 private:
  friend struct GlyphfallRendererTestAccess;

  struct Column {
    double head = 0.0;
    double speed = 0.0;
    std::int64_t length = 0;
    std::vector<std::int64_t> glyph;
    std::vector<float> lit;
    std::vector<float> stat;
    std::int64_t lastHead = INT64_MIN;
    double delay = 0.0;
    float bright = 0.0f;
    float scale = 0.0f;
    std::int64_t mode = 0;
    double modeTime = 0.0;
    std::optional<std::vector<std::int64_t>> msg;
    std::int64_t msgPos = 0;
    bool msgLock = false;
  };

  // Initial values of every field but the device objects and the glyph tables.
  GlyphfallRenderer();

  // Glyph repertoire, mirror flags, random range and letter map, in the order they are built.
  void buildGlyphTables();
  // Shader library, the three pipelines and the sampler; logs and stops at the first failure.
  void setupPipelines();

  Column newColumn(bool initial);
  void update(double dt);

  void rebuild(gpu::Size size);
  void buildAtlas(float glyphSize);
  // Writes the frame's glyph quads into `out` and yields the number of floats written.
  std::int64_t writeVertices(float* out, float width, float height) const;
  // The frame-rate counter's quads for the frame at `now` into `out`, at most
  // kFrameRateFloats; yields the number of floats written.
  std::int64_t writeFrameRate(float* out, float width, float height, double now);
  void encodePasses(gpu::CommandBuffer& commandBuffer, const gpu::Drawable& drawable,
                    const std::shared_ptr<gpu::Buffer>& vertexBuffer, std::int64_t floatCount, gpu::Size size,
                    double now);

  // Fields, in declaration order.
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::CommandQueue> queue;
  std::shared_ptr<gpu::RenderPipelineState> rainPipeline;
  std::shared_ptr<gpu::RenderPipelineState> postPipeline;
  std::shared_ptr<gpu::RenderPipelineState> downPipeline;
  std::shared_ptr<gpu::SamplerState> sampler;
  std::shared_ptr<gpu::Texture> atlas;
  std::shared_ptr<gpu::Texture> sceneTex;
  std::shared_ptr<gpu::Texture> downTex;
  std::shared_ptr<gpu::Texture> blurTex;
  std::shared_ptr<gpu::GaussianBlur> mpsBlur;
  gpu::Semaphore inflight{3};
  std::vector<std::shared_ptr<gpu::Buffer>> buffers;
  std::int64_t bufIndex = 0;
  std::int64_t bufferCapacityFloats = 0;
  RGB baseGreen{0.1f, 1.0f, 0.35f};
  RGB headGreen{0.87f, 1.0f, 0.9f};
  bool useCrt = false;
  bool useDepthBlur = true;
  bool useDynamics = true;
  bool useMessages = false;
  double speedMul = 1.0;
  double density = 1.0;
  float fontScale = 1.0f;
  float bloomStrength = 0.9f;
  float glowAmt = 0.45f;
  bool needsRebuild = false;
  const double highlightTau = 0.28;
  std::vector<std::string> gStrings;
  std::vector<bool> gMirror;
  std::int64_t gRandomCount = 0;
  std::map<char32_t, std::int64_t> gLetter;
  std::vector<std::string> quotes;
  std::int64_t activeMessageCols = 0;
  float cellW = 16.0f;
  float cellH = 18.0f;
  float padX = 6.0f;
  float padY = 6.0f;
  std::int64_t atlasCellW = 1;
  std::int64_t atlasCellH = 1;
  std::int64_t atlasCols = 1;
  std::int64_t atlasRows = 1;
  float atlasUStep = 1.0f;
  float atlasVStep = 1.0f;
  std::int64_t cols = 0;
  std::int64_t rows = 0;
  gpu::Size drawableSize{0.0, 0.0};
  std::vector<Column> columns;
  double lastTime = 0.0;
  double startTime = 0.0;
  // The frame-rate counter: a ring of its own beside `buffers`, and a white texel to draw with.
  bool showFrameRate = false;
  std::vector<std::shared_ptr<gpu::Buffer>> rateBuffers;
  std::shared_ptr<gpu::Texture> rateTexel;
  std::int64_t rateFloatCount = 0;
  double rateSince = 0.0;
  std::int64_t rateFrames = 0;
  double shownRate = 0.0;

  // Not one of the renderer's own values: the stand-in for the system's random source.
  RandomSource random;
};
