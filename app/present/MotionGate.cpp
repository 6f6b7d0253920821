/*
 * Checks elapsed time first, then each axis: 100 ms in, 16 pixels stay, 17 end.
 */
#include "app/present/MotionGate.h"

#include <cstdlib>

namespace app {

bool MotionGate::ends(std::chrono::steady_clock::time_point when, int x, int y) const {
  if (when - start_ >= kSettleTime) return true;
  return std::abs(x - x_) > kJitter || std::abs(y - y_) > kJitter;
}

}  // namespace app
