#pragma once
// The fewest worker threads that keep frames within their interval (1/60 s on a 60 Hz screen).
// It starts with every thread, so the first frames (and a stop that waits for one) are quick;
// after a run of early frames it drops to the count the measured work needs with a margin, one
// thread fewer at least. A frame that misses its deadline adds threads at once, and so do two in
// a row that come close to it; one alone is as likely the machine's as the work's (a virtual
// machine's hiccup would otherwise keep a window on more threads for good). More threads cost
// more CPU for the same frame (each hand-out and wake-up, caches shared), so a window that holds
// its rate on two threads should not take fifteen.
//
// The work is the CPU the frame used, not its time times the threads: threads that wait for a CPU
// (more of them than the machine has free) lengthen the frame without doing work, and counted as
// work they called for yet more threads. And what more threads bought is remembered: a count that
// was no faster than one fewer is left for that one, and not grown to again for a while: beside
// other busy processes each thread added can make the frames slower.
#include <vector>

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
  // What a count's frames took is known after kSettleFrames of them (the first after a change not
  // counted) and forgotten kForgetFrames later (ten seconds at 60 Hz: the rain and the machine
  // change). A count counts as faster than another when its frames take less than kFaster of the
  // time.
  static constexpr int kSettleFrames = 8;
  static constexpr long kForgetFrames = 600;
  static constexpr double kFaster = 0.97;

  ThreadGovernor(unsigned maxThreads, double frameInterval);
  // The thread count for the next frame, given the time the last one took on threads() and the
  // CPU time the process spent in it (negative or NaN when not known).
  unsigned frameDone(double seconds, double cpuSeconds);
  unsigned threads() const { return threads_; }

 private:
  // Mean frame time of the latest visit to a thread count.
  struct Seen {
    double seconds = 0.0;
    int frames = 0;
    long last = 0;  // frame number of its latest frame
  };

  void record(double seconds);
  // A recent visit to the count with at least this many frames counted.
  bool seen(unsigned threads, int frames) const;
  void moveTo(unsigned threads);

  unsigned max_;
  double interval_;
  unsigned threads_;
  int early_ = 0;
  int close_ = 0;        // frames in a row beyond kGrowAt of the interval
  bool changed_ = true;  // threads_ chosen since the last frame
  long frame_ = 0;
  std::vector<Seen> seen_;  // by thread count, 0 unused
};

}  // namespace gpu::soft
