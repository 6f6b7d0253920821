#include "gpu/soft/sched/ThreadGovernor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gpu::soft {

ThreadGovernor::ThreadGovernor(unsigned maxThreads, double frameInterval)
    : max_(std::max(1u, maxThreads)), interval_(frameInterval), threads_(max_), seen_(max_ + 1) {}

void ThreadGovernor::record(double seconds) {
  // The first frame after a change pays for waking or parking threads.
  if (std::exchange(changed_, false)) return;
  Seen& s = seen_[threads_];
  if (s.frames > 0 && s.last != frame_ - 1) s.frames = 0;  // an earlier visit
  // A mean over the visit, then a running one over the latest kSettleFrames * 2.
  // Beyond two intervals a frame is a hiccup, whose length says nothing of the count.
  s.frames = std::min(s.frames + 1, 2 * kSettleFrames);
  s.seconds += (std::min(seconds, 2 * interval_) - s.seconds) / s.frames;
  s.last = frame_;
}

bool ThreadGovernor::seen(unsigned threads, int frames) const {
  const Seen& s = seen_[threads];
  return s.frames >= frames && frame_ - s.last < kForgetFrames;
}

void ThreadGovernor::moveTo(unsigned threads) {
  early_ = 0;
  close_ = 0;
  changed_ = true;
  threads_ = threads;
}

unsigned ThreadGovernor::frameDone(double seconds, double cpuSeconds) {
  if (!(seconds >= 0.0)) return threads_;  // a clock that went wrong tells nothing
  ++frame_;
  record(seconds);
  const unsigned n = threads_;
  const bool settled = seen(n, kSettleFrames);
  // One thread fewer was as fast (even against the late frames that called for this count): the
  // last thread added bought nothing.
  if (n > 1 && settled && seen(n - 1, 1) && !(seen_[n].seconds < kFaster * seen_[n - 1].seconds)) {
    moveTo(n - 1);
    return threads_;
  }
  // Work spread over n threads takes about n / m as long on m; the count that brings the frame to
  // kShrinkBelow of the interval. The threads cannot have worked longer than the frame took; the
  // process's other threads may add a little CPU of their own.
  const double wall = seconds * n;
  const double work = cpuSeconds >= 0.0 ? std::min(cpuSeconds, wall) : wall;
  const auto needed = static_cast<unsigned>(std::min<double>(max_, std::ceil(work / (kShrinkBelow * interval_))));
  close_ = seconds > kGrowAt * interval_ ? std::min(close_ + 1, kCloseFrames) : 0;
  // Close frames wait until this count's own frames are known, so that it can be told whether the
  // count it grew to helped before growing on; a missed frame adds threads at once.
  if (seconds > interval_ || (close_ >= kCloseFrames && settled)) {
    // Up to the count the work needs, short of any count that was seen to be no faster than this.
    unsigned target = std::clamp(needed, std::min(n + 1, max_), max_);
    const double now = seen(n, 1) ? seen_[n].seconds : seconds;
    for (unsigned m = n + 1; m <= target; ++m) {
      if (seen(m, kSettleFrames) && !(seen_[m].seconds < kFaster * now)) {
        target = m - 1;
        break;
      }
    }
    // At the cap, or where more threads were no faster, a late frame can add nothing, so it does
    // not stand in the way of fewer threads when the work says they would do.
    if (target > n) {
      moveTo(target);
      return threads_;
    }
  }
  if (n > 1) {
    early_ = work / (n - 1) < kShrinkBelow * interval_ ? early_ + 1 : 0;
    if (early_ >= kEarlyFrames) moveTo(std::clamp(needed, 1u, n - 1));
  }
  return threads_;
}

}  // namespace gpu::soft
