#pragma once
// Where a texture's alpha is zero: per texel row, one bit per block of four texels, set when any
// of them has non-zero alpha. Small enough to stay in cache beside the texture. Sampling texels
// whose blocks are all clear gives exactly zero, so the glyph kernel skips the transparent
// margins of atlas cells unread.
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/soft/pixel/Image.h"

namespace gpu::soft {

class AlphaCoverage {
 public:
  // None when the memory cannot be had.
  static std::shared_ptr<const AlphaCoverage> build(const Image& image);

  // Texels with non-zero alpha within columns x0..x1 and rows y0..y1 (inclusive) lie in this box,
  // which is exact to blocks of four texels across; empty when there are none.
  struct Box {
    int x0, y0, x1, y1;  // inclusive
    bool empty() const { return x0 > x1; }
  };
  Box box(int x0, int x1, int y0, int y1) const;

  // True only when texels first..last (inclusive, first <= last) of the row all have alpha 0.
  bool zero(int row, int first, int last) const {
    const std::uint64_t* words = bits_.data() + static_cast<std::size_t>(row) * wordsPerRow_;
    const int a = first >> 2, b = last >> 2;  // blocks
    const int wa = a >> 6, wb = b >> 6;
    const std::uint64_t fromA = ~std::uint64_t{0} << (a & 63);
    const std::uint64_t toB = ~std::uint64_t{0} >> (63 - (b & 63));
    if (wa == wb) return (words[wa] & fromA & toB) == 0;
    if (words[wa] & fromA) return false;
    for (int w = wa + 1; w < wb; ++w)
      if (words[w]) return false;
    return (words[wb] & toB) == 0;
  }

 private:
  std::size_t wordsPerRow_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace gpu::soft
