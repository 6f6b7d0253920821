/*
 * Keeps one bit per block of four texels in 64-bit words, so that questions about a region are
 * answered by masks and bit scans without reading texels. build fills the words in one pass over
 * the alpha bytes, and box reads them back. The bits are a snapshot: pixels written later do not
 * change them.
 */
#include "gpu/soft/pixel/AlphaCoverage.h"

#include <algorithm>
#include <bit>
#include <new>

namespace gpu::soft {

std::shared_ptr<const AlphaCoverage> AlphaCoverage::build(const Image& image) {
  if (!image.valid()) return nullptr;
  auto coverage = std::shared_ptr<AlphaCoverage>(new (std::nothrow) AlphaCoverage);
  if (!coverage) return nullptr;
  // Both divisions round up: a width of 257 gives 65 blocks and so 2 words.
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
    // Texel 300 is in block 75, which is bit 11 of word 1.
    for (int x = 0; x < image.width; ++x)
      if (texel[4 * x] != 0) words[x >> 8] |= std::uint64_t{1} << ((x >> 2) & 63);
  }
  return coverage;
}

// The ranges must be ordered and inside the image, as nothing here checks them.
AlphaCoverage::Box AlphaCoverage::box(int x0, int x1, int y0, int y1) const {
  Box b{1, 0, 0, -1};
  const int a = x0 >> 2, z = x1 >> 2;  // blocks
  const int wa = a >> 6, wz = z >> 6;
  const std::uint64_t fromA = ~std::uint64_t{0} << (a & 63), toZ = ~std::uint64_t{0} >> (63 - (z & 63));
  if (y0 == y1 && wa == wz) {  // one row within one word: the common question
    const std::uint64_t bits =
        bits_[static_cast<std::size_t>(y0) * wordsPerRow_ + static_cast<std::size_t>(wa)] & fromA & toZ;
    if (!bits) return Box{1, 0, 0, -1};
    // Blocks can reach past the asked columns, hence the clamping: for columns 5..30 with only
    // block 1 (texels 4..7) set, the box spans 5..7.
    return Box{std::max(x0, 4 * (wa * 64 + std::countr_zero(bits))), y0,
               std::min(x1, 4 * (wa * 64 + 63 - std::countl_zero(bits)) + 3), y0};
  }
  // Both start just outside the asked blocks, so the first set bit replaces them.
  int firstBlock = z + 1, lastBlock = a - 1;
  for (int y = y0; y <= y1; ++y) {
    const std::uint64_t* words = bits_.data() + static_cast<std::size_t>(y) * wordsPerRow_;
    bool any = false;
    for (int w = wa; w <= wz; ++w) {
      std::uint64_t bits = words[w];
      if (w == wa) bits &= fromA;
      if (w == wz) bits &= toZ;
      if (!bits) continue;
      any = true;
      firstBlock = std::min(firstBlock, w * 64 + std::countr_zero(bits));
      lastBlock = std::max(lastBlock, w * 64 + 63 - std::countl_zero(bits));
    }
    if (any) {
      // y0 > y1 marks that no row has been found yet.
      if (b.y0 > b.y1) b.y0 = y;
      b.y1 = y;
    }
  }
  if (b.y0 > b.y1) return Box{1, 0, 0, -1};
  return Box{std::max(x0, 4 * firstBlock), b.y0, std::min(x1, 4 * lastBlock + 3), b.y1};
}

}  // namespace gpu::soft
