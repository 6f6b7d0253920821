/*
 * Condenses an image's alpha into one bit per block of four neighbouring pixels in a row, set when
 * at least one of them is not zero; an invalid image or no memory for the bits gives null.
 */
#include "render/gpu/soft/AlphaCoverage.h"

#include <new>

namespace gpu::soft {

std::shared_ptr<const AlphaCoverage> AlphaCoverage::build(const Image& image) {
  if (!image.valid()) return nullptr;
  auto coverage = std::shared_ptr<AlphaCoverage>(new (std::nothrow) AlphaCoverage);
  if (!coverage) return nullptr;
  const std::size_t blocks = (static_cast<std::size_t>(image.width) + 3) / 4;
  coverage->wordsPerRow_ = (blocks + 63) / 64;
  try {
    coverage->bits_.assign(coverage->wordsPerRow_ * static_cast<std::size_t>(image.height), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* texel = image.row(y) + 3;
    std::uint64_t* words = coverage->bits_.data() + static_cast<std::size_t>(y) * coverage->wordsPerRow_;
    // Pixel 300 lies in block 75: word 300 >> 8 = 1, bit 75 & 63 = 11.
    for (int x = 0; x < image.width; ++x)
      if (texel[4 * x] != 0) words[x >> 8] |= std::uint64_t{1} << ((x >> 2) & 63);
  }
  return coverage;
}

}  // namespace gpu::soft
