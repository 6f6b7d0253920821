#pragma once
// The fewest worker threads that keep frames within their interval (1/60 s on a 60 Hz screen).
// It starts with every thread, so the first frames (and a stop that waits for one) are quick;
// after a run of early frames it drops to the count the measured work needs with a margin, one
// thread fewer at least. A frame that misses its deadline adds threads at once, and so do two in
// a row that come close to it; one alone is as likely the machine's as the work's (on a virtual
// machine, single frames of a steady rain on one thread took 87 % of the interval, and the
// window went on two for good). More threads cost more CPU for the same frame (each hand-out and
// wake-up, caches shared), so a window that holds its rate on two threads should not take fifteen.
namespace gpu::soft {

class ThreadGovernor {
 public:
  // Share of the interval a frame may take before threads are added: a frame that ends within the
  // interval holds the rate, so only frames that come close to missing it call for more, two in a
  // row (kCloseFrames), or one that misses.
  static constexpr double kGrowAt = 0.85;
  static constexpr int kCloseFrames = 2;
  // Share of the interval a frame should take on the threads chosen: fewer are taken when the
  // frame would still stay below it on one thread fewer, kEarlyFrames frames in a row.
  static constexpr double kShrinkBelow = 0.65;
  static constexpr int kEarlyFrames = 30;

  ThreadGovernor(unsigned maxThreads, double frameInterval);
  // The thread count for the next frame, given the time the last one took on threads().
  unsigned frameDone(double seconds);
  unsigned threads() const { return threads_; }

 private:
  unsigned max_;
  double interval_;
  unsigned threads_;
  int early_ = 0;
  int close_ = 0;  // frames in a row beyond kGrowAt of the interval
};

}  // namespace gpu::soft
