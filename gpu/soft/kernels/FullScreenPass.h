#pragma once
// The post pass (f_post over the full-screen triangle) in 16-bit fixed point, whole rows at a
// time, each worker on its own band of rows.
//
// The scene is sampled one texel to one pixel: at every size its bilinear weights lie within
// kMaxDirectWeightError of 0 or 1, so the texel nearest the sample point is read directly. The
// bloom texture is upsampled as two steps: each bloom row is blended horizontally once per band into
// 16-bit values (four pixels from one load of four texels where the bloom texture is a quarter of
// the width), and each pixel row blends two of those vertically. The CRT factors make one
// 16-bit factor per pixel: the vignette's x term per column (kept between frames while the size and
// the vignette stay), less its y term, times scanline and flicker. The rows run 16 lanes per vector
// where the CPU has AVX2 and 8 otherwise, in the same lane arithmetic, so both give the same bytes.
// Every channel lands within one step of 1/255 of what the float kernels give; the picture is
// always opaque.
//
// f_copy (the downsample of the scene into the bloom chain) reads each pixel's four texels directly
// and blends them in the float kernel's arithmetic, all four channels at once: it is exact. To a
// quarter of the size, where each pixel is the mean of four texels, it takes that mean in
// integers, which gives the same bytes.
//
// Implements: f_post with scene and drawable of one size and byte order, a bloom texture of that
// byte order, uniforms within the fixed-point ranges (bloom up to 3, factors in [0, 1]); f_copy
// from a texture of the target's byte order. Everything else returns false and is left to the
// tiled kernels.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "gpu/soft/sched/WorkerPool.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Largest distance of a scene sample's bilinear weight from 0 or 1 that is read as the nearest
// texel: at most a quarter of a unorm step. Sizes up to 4096 stay within 2^-12, up to 16384
// within 2^-10 (float's spacing near the sample coordinate).
inline constexpr float kMaxDirectWeightError = 1.0e-3f;

class FullScreenPass {
 public:
  // The cells of a copy's source that changed since the copy into the same target last read it
  // (rows of `cellsX` flags, non-zero where changed, each cell `cellSize` texels square); `cells`
  // null: none did.
  struct SourceChanges {
    const std::uint8_t* cells;
    int cellsX, cellsY, cellSize;
  };

  // Runs the draw over the whole target and returns true, or returns false having drawn nothing.
  // With `changes` (f_copy only, into a target that holds the last copy), only the pixels that
  // read a changed cell are copied again: the others already hold those bytes.
  bool run(WorkerPool& workers, const Image& target, const DrawJob& draw, const SourceChanges* changes = nullptr);

  // f_copy in parts, for a pass that draws the source and copies each of its tiles while they are
  // still in cache: prepareCopy sets the copy up (false: it is not one this class runs); then,
  // where fourToOne() (every pixel reads texels 4x + 1 and 4x + 2 along both axes, so a block of
  // pixels reads only the source block four times its size), copyBlock copies the block's pixels,
  // with `changes` only those that read a changed cell. The bytes are those of run.
  bool prepareCopy(const Image& target, const DrawJob& draw, const SourceChanges* changes = nullptr);
  bool fourToOne() const { return fourToOne_; }
  void copyBlock(const Image& target, const DrawJob& draw, const PixelRect& block, const SourceChanges* changes) const;

 private:
  struct Column {
    alignas(16) std::uint16_t weights[8];  // the two texels' weights times the bloom amount, 16384 = 1, per channel
    std::int32_t texel;                    // first of the two bloom texels, as a byte offset into the row
  };
  static Column column(std::int32_t texel, std::uint16_t first, std::uint16_t second);
  struct Band;
  // What the set-up depends on besides the uniforms checked every frame.
  struct Layout {
    int width, height;
    std::size_t sceneRowBytes;
    SamplerMode sceneMode, bloomMode;
    int bloomWidth, bloomHeight;
    float bloom;
    bool operator==(const Layout& o) const;
  };
  bool setUp(const Image& target, const DrawJob& draw);
  bool layOut(const Image& target, const DrawJob& draw);
  // `wide`: on dispatch()'s AVX2 copy.
  void runBand(Band& band, const Image& target, const DrawJob& draw, int y0, int y1, bool wide) const;
  bool copy(WorkerPool& workers, const Image& target, const DrawJob& draw, const SourceChanges* changes);
  // Rows y0 .. y1 - 1, pixels x0 .. x1 - 1; with `changes`, only those that read a changed cell.
  void copyRows(const Image& target, const DrawJob& draw, int y0, int y1, const SourceChanges* changes, int x0, int x1,
                bool wide) const;
  void copySpan(const Image& target, const DrawJob& draw, int y, int x0, int x1, bool wide) const;

  std::vector<Column> bloomColumns_;
  std::vector<std::uint16_t> bloomFirst_, bloomSecond_;  // the columns' weights per value, alpha 0
  int periodicBegin_ = 0, periodicEnd_ = 0;              // groups of four pixels blended from one load
  std::vector<Axis> copyColumns_, copyRows_;
  std::vector<float> copyWeights_;  // each column's weight four times, for a pair of pixels in one vector
  bool fourToOne_ = false;          // each pixel reads texels 4x + 1 and 4x + 2 along both axes
  bool quarter_ = false;            // and at weights of exactly 1/2, so each pixel is the mean of four texels
  // Per source cell column, the target pixels [first, second) that read it (second 0: none).
  std::vector<std::pair<int, int>> cellPixels_;
  std::optional<Layout> layout_;
  bool laidOut_ = false;  // whether the band kernel takes layout_
  Plane pu_{}, pv_{};     // u and v of the full-screen triangle
  SamplerMinMagFilter bloomFilter_ = SamplerMinMagFilter::Linear;
  // Per value (four per pixel): 1 - the vignette's x term, 65536 = 1, for vignette_ at vignetteWidth_.
  std::vector<std::uint16_t> vignetteX_;
  int vignetteWidth_ = 0;
  float vignette_ = 0.0f;
  std::vector<std::vector<std::uint16_t>> scratch_;  // per band, reused between frames
};

}  // namespace gpu::soft
