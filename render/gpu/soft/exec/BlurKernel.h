#pragma once
// A separable Gaussian blur between two images of one size: a horizontal pass into a float
// buffer and a vertical pass into the destination, each split by rows among the workers. Every
// output value is a function of its inputs alone, so the result does not depend on the split.
#include <cstdint>
#include <vector>

#include "render/gpu/Types.h"
#include "render/gpu/common/BlurWeights.h"
#include "render/gpu/soft/exec/WorkerPool.h"
#include "render/gpu/soft/pixel/Image.h"
#include "render/gpu/soft/pixel/Simd.h"

namespace gpu::soft {

using gpu::gaussianWeights;

class BlurExecutor {
 public:
  // Does nothing unless source and destination are valid and of one size.
  void run(WorkerPool& workers, const Image& source, const Image& destination, const std::vector<float>& weights,
           EdgeMode edge);

 private:
  std::vector<simd::F4> horizontal_;            // a texel's four channels per entry, rows top first
  std::vector<std::vector<simd::F4>> lines_;    // per task: a padded row, then an output row
  std::vector<simd::F4> splatted_;              // the weights, one per lane
  std::vector<std::vector<int>> counts_;        // per task: changes of texel value before each padded position
  std::vector<std::uint64_t> masks_;            // per horizontal row: blocks not of one value
};

}  // namespace gpu::soft
