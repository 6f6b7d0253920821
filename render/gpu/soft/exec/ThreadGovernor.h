#pragma once
// The fewest worker threads that keep frames within their interval (1/60 s on a 60 Hz screen):
// one more as soon as a frame runs close to its deadline, one fewer once frames have long
// finished early enough that one thread less would still keep a clear margin. More threads cost
// more CPU for the same frame (each hand-out and wake-up, caches shared), so a window that holds
// its rate on two threads should not take fifteen.
namespace gpu::soft {

class ThreadGovernor {
 public:
  // Share of the interval a frame may take before a thread is added.
  static constexpr double kGrowAt = 0.7;
  // Share of the interval the frame would take on one thread fewer, below which one is taken away
  // after kEarlyFrames such frames in a row.
  static constexpr double kShrinkBelow = 0.45;
  static constexpr int kEarlyFrames = 30;

  ThreadGovernor(unsigned maxThreads, double frameInterval);
  // The thread count for the next frame, given the time the last one took on threads().
  unsigned frameDone(double seconds);
  unsigned threads() const { return threads_; }

 private:
  unsigned max_;
  double interval_;
  unsigned threads_ = 1;
  int early_ = 0;
};

}  // namespace gpu::soft
