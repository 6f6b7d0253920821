#pragma once
// A glyph over its halo: the coverage blurred with a Gaussian, composited source-over under
// the glyph, written as premultiplied white.
#include <vector>

#include "render/text/Images.h"

namespace text {

// Holds the kernel and the scratch rows, so one compositor per worker serves many cells
// without allocating for each.
class HaloCompositor {
 public:
  // `sigma` in pixels; at 0 or below the halo is the glyph's own coverage, unblurred.
  // `alpha` scales the halo's coverage.
  HaloCompositor(float sigma, float alpha);

  // Reads a cell's glyph coverage and writes the cell's pixels, all four channels equal to
  // glyph + halo * (1 - glyph). The blur treats everything outside the cell as empty.
  void compose(const CoverageView& coverage, const RgbaView& out);

 private:
  std::vector<float> kernel_;  // taps -radius..radius, summing to 1
  int radius_ = 0;
  float alpha_ = 0.0f;
  std::vector<float> ink_;     // the ink box's coverage as floats
  std::vector<float> across_;  // after the horizontal pass
  std::vector<float> halo_;    // after both passes
};

}  // namespace text
