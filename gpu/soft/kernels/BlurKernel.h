#pragma once
// A separable Gaussian blur between two images of one size. The fast kernel works in 16-bit fixed
// point: each worker blurs its own band of rows, a strip of columns at a time, horizontally into a
// ring of the 2r + 1 rows the vertical pass needs, then vertically into the destination. The reference kernel keeps
// float arithmetic throughout (a horizontal pass into a float image, then a vertical one); the fast one stays within
// one step of it. In both, every output value is a function of its inputs alone, so the result does not depend on how
// the rows are split among the workers.
#include <cstdint>
#include <vector>

#include "gpu/Types.h"
#include "gpu/common/BlurWeights.h"
#include "gpu/soft/pixel/Image.h"
#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/sched/WorkerPool.h"

namespace gpu::soft {

using gpu::gaussianWeights;

class BlurExecutor {
 public:
  // Does nothing unless source and destination are valid and of one size; they may be one image.
  void run(WorkerPool& workers, const Image& source, const Image& destination, const std::vector<float>& weights,
           EdgeMode edge);
  // From the next run on, the float kernel (for tests that hold the fast one to it).
  void useReferenceKernels(bool reference) { reference_ = reference; }

  // Above this radius the fixed-point sums would round too far from the float ones; such blurs
  // take the float kernel.
  static constexpr int kMaxFixedRadius = 24;

 private:
  void runFloat(WorkerPool& workers, const Image& source, const Image& destination, const std::vector<float>& weights,
                EdgeMode edge);
  void runFixed(WorkerPool& workers, const Image& source, const Image& destination, int radius, EdgeMode edge);
  // Quantises the weights to 16 bits for the fixed-point kernel; false if they do not fit it.
  bool fixedWeights(const std::vector<float>& weights);

  bool reference_ = false;

  // The float kernel's storage.
  std::vector<simd::F4> horizontal_;          // a texel's four channels per entry, rows top first
  std::vector<std::vector<simd::F4>> lines_;  // per task: a padded row, then an output row
  std::vector<simd::F4> splatted_;            // the weights, one per lane

  // The fixed-point kernel's: the weights, each repeated over a vector's lanes, a row of zeros
  // (what lies beyond the edges), and per worker a padded source row and the ring of rows.
  struct Scratch {
    std::vector<std::uint16_t> padded;
    std::vector<std::uint16_t> ring;
  };
  std::vector<std::uint16_t> fixed_;
  std::vector<std::uint16_t> zeros_;
  std::vector<Scratch> scratch_;
};

}  // namespace gpu::soft
