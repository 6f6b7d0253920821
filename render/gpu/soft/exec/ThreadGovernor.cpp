#include "render/gpu/soft/exec/ThreadGovernor.h"

#include <algorithm>

namespace gpu::soft {

ThreadGovernor::ThreadGovernor(unsigned maxThreads, double frameInterval)
    : max_(std::max(1u, maxThreads)), interval_(frameInterval) {}

unsigned ThreadGovernor::frameDone(double seconds) {
  if (!(seconds >= 0.0)) return threads_;  // a clock that went wrong tells nothing
  if (seconds > kGrowAt * interval_) {
    early_ = 0;
    if (threads_ < max_) ++threads_;
    return threads_;
  }
  if (threads_ > 1) {
    // Work spread over n threads takes about n / (n - 1) as long on one fewer.
    const double onFewer = seconds * threads_ / (threads_ - 1);
    early_ = onFewer < kShrinkBelow * interval_ ? early_ + 1 : 0;
    if (early_ >= kEarlyFrames) {
      early_ = 0;
      --threads_;
    }
  }
  return threads_;
}

}  // namespace gpu::soft
