#include "render/gpu/soft/exec/ThreadGovernor.h"

#include <algorithm>
#include <cmath>

namespace gpu::soft {

ThreadGovernor::ThreadGovernor(unsigned maxThreads, double frameInterval)
    : max_(std::max(1u, maxThreads)), interval_(frameInterval), threads_(max_) {}

unsigned ThreadGovernor::frameDone(double seconds) {
  if (!(seconds >= 0.0)) return threads_;  // a clock that went wrong tells nothing
  // Work spread over n threads takes about n / m as long on m; the count that brings the frame to
  // kShrinkBelow of the interval.
  const double work = seconds * threads_;
  const auto needed = static_cast<unsigned>(std::min<double>(max_, std::ceil(work / (kShrinkBelow * interval_))));
  close_ = seconds > kGrowAt * interval_ ? close_ + 1 : 0;
  if (seconds > interval_ || close_ >= kCloseFrames) {
    early_ = 0;
    close_ = 0;
    threads_ = std::clamp(needed, std::min(threads_ + 1, max_), max_);
    return threads_;
  }
  if (threads_ > 1) {
    early_ = work / (threads_ - 1) < kShrinkBelow * interval_ ? early_ + 1 : 0;
    if (early_ >= kEarlyFrames) {
      early_ = 0;
      threads_ = std::clamp(needed, 1u, threads_ - 1);
    }
  }
  return threads_;
}

}  // namespace gpu::soft
