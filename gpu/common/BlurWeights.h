#pragma once
// The Gaussian blur's kernel, the same for every device.
#include <vector>

namespace gpu {

// Normalised weights w[-r..r] for sigma, r = ceil(3 sigma), stored from w[0] up (symmetric).
// Below a sigma of 0.16 the single weight 1: the blur copies. Empty for a sigma that is not finite
// or so large the kernel would not fit in memory.
std::vector<float> gaussianWeights(float sigma);

}  // namespace gpu
