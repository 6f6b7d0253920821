// Implements: the cells shared out among a few workers, each with its own FreeType rasteriser
// and halo scratch, each owning whole cells, so the result does not depend on the split.
#include "render/text/GlyphCells.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "render/text/GlyphRasterizer.h"
#include "render/text/Halo.h"

namespace text {
namespace {

constexpr unsigned kMaxWorkers = 8;

struct Share {
  std::size_t first = 0;
  std::size_t step = 1;
};

// Draws cells first, first + step, ...: neighbouring cells cost alike, so shares even out.
// False when the share could not be drawn (no rasteriser, no memory); nothing was written then.
bool drawShare(GlyphRasterizer& rasterizer, const GlyphStyle& style, std::span<const GlyphCell> cells, Share share,
               std::size_t cellW, std::size_t cellH, const RgbaView& image) noexcept {
  try {
    std::vector<std::uint8_t> scratch(cellW * cellH);
    const CoverageView coverage{scratch.data(), cellW, cellH, cellW};
    HaloCompositor halo(style.haloSigma, style.haloAlpha);
    for (std::size_t i = share.first; i < cells.size(); i += share.step) {
      const GlyphCell& c = cells[i];
      rasterizer.draw(c.text, c.mirrored, coverage);
      halo.compose(coverage, image.cell(c.x, c.y, cellW, cellH));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool drawGlyphCells(const FontFile& font, const GlyphStyle& style, std::span<const GlyphCell> cells, std::size_t cellW,
                    std::size_t cellH, const RgbaView& image) {
  auto own = GlyphRasterizer::open(font, style.fontSize, style.strokeWidth);
  if (!own) return false;
  if (cells.empty() || cellW == 0 || cellH == 0) return true;

  const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1u);
  const std::size_t workers = std::min<std::size_t>({hardware, kMaxWorkers, cells.size()});
  // FreeType objects are not shared between threads: every worker opens the face itself.
  std::vector<char> done(workers, 0);
  std::vector<std::thread> started;
  started.reserve(workers);
  for (std::size_t w = 1; w < workers; ++w) {
    auto work = [&, w] {
      auto mine = GlyphRasterizer::open(font, style.fontSize, style.strokeWidth);
      done[w] = mine && drawShare(*mine, style, cells, {w, workers}, cellW, cellH, image);
    };
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      // A worker that cannot start leaves its share to this thread, below.
    }
  }
  done[0] = drawShare(*own, style, cells, {0, workers}, cellW, cellH, image);
  for (auto& t : started) t.join();
  for (std::size_t w = 0; w < workers; ++w) {
    if (!done[w] && !drawShare(*own, style, cells, {w, workers}, cellW, cellH, image)) return false;
  }
  return true;
}

}  // namespace text
