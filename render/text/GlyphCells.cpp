// Implements: FreeType rasterising on the calling thread into one coverage plane, then the
// halo of each cell on a few workers that each own whole cells, so the result does not depend
// on the split.
#include "render/text/GlyphCells.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "render/text/GlyphRasterizer.h"
#include "render/text/Halo.h"

namespace text {
namespace {

constexpr unsigned kMaxWorkers = 8;

void composeRange(const GlyphStyle& style, std::span<const GlyphCell> cells, std::size_t first, std::size_t step,
                  const CoverageView& plane, std::size_t cellW, std::size_t cellH, const RgbaView& image) {
  HaloCompositor halo(style.haloSigma, style.haloAlpha);
  for (std::size_t i = first; i < cells.size(); i += step) {
    const GlyphCell& c = cells[i];
    halo.compose(plane.cell(c.x, c.y, cellW, cellH), image.cell(c.x, c.y, cellW, cellH));
  }
}

}  // namespace

bool drawGlyphCells(const FontFile& font, const GlyphStyle& style, std::span<const GlyphCell> cells,
                    std::size_t cellW, std::size_t cellH, const RgbaView& image) {
  auto rasterizer = GlyphRasterizer::open(font, style.fontSize, style.strokeWidth);
  if (!rasterizer) return false;
  if (cells.empty() || cellW == 0 || cellH == 0) return true;

  // The glyphs' coverage, laid out like the image, so cells keep their own addresses.
  std::vector<std::uint8_t> coverage;
  try {
    coverage.resize(image.width * image.height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const CoverageView plane{coverage.data(), image.width, image.height, image.width};
  for (const GlyphCell& c : cells) rasterizer->draw(c.text, c.mirrored, plane.cell(c.x, c.y, cellW, cellH));

  const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1u);
  const std::size_t workers = std::min<std::size_t>({hardware, kMaxWorkers, cells.size()});
  std::vector<std::thread> started;
  started.reserve(workers);
  // Worker w takes cells w, w + workers, ...: neighbouring cells cost alike, so the load evens out.
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      started.emplace_back(composeRange, std::cref(style), cells, w, workers, std::cref(plane), cellW, cellH,
                           std::cref(image));
    } catch (const std::system_error&) {
      // A worker that cannot start leaves its share to this thread.
      composeRange(style, cells, w, workers, plane, cellW, cellH, image);
    }
  }
  composeRange(style, cells, 0, workers, plane, cellW, cellH, image);
  for (auto& t : started) t.join();
  return true;
}

}  // namespace text
