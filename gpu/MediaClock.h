#pragma once
// Monotonic seconds as a 64-bit float. A host that renders offline drives the clock by hand.
#include <atomic>
#include <ctime>

namespace gpu {

class MediaClock {
 public:
  double now() const {
    if (manual_.load(std::memory_order_acquire)) return manualTime_.load(std::memory_order_acquire);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  // From now on the clock reads `seconds` until set or advanced again.
  void setManual(double seconds) {
    manualTime_.store(seconds, std::memory_order_release);
    manual_.store(true, std::memory_order_release);
  }
  void advance(double seconds) { manualTime_.store(manualTime_.load() + seconds, std::memory_order_release); }
  void setSystem() { manual_.store(false, std::memory_order_release); }
  bool isManual() const { return manual_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> manual_{false};
  std::atomic<double> manualTime_{0.0};
};

}  // namespace gpu
