#pragma once
// When pointer motion ends a full-screen session. Mapping windows and a hand resting on the
// mouse make small motion right at the start; that is not the user asking to stop.
#include <chrono>

namespace app {

class MotionGate {
 public:
  static constexpr std::chrono::milliseconds kSettleTime{500};
  // Farther than this from the start position (in pixels, either axis) ends at once.
  static constexpr int kJitter = 16;

  MotionGate(std::chrono::steady_clock::time_point start, int x, int y) : start_(start), x_(x), y_(y) {}

  // True when motion to (x, y) at `when` ends the session.
  bool ends(std::chrono::steady_clock::time_point when, int x, int y) const;

 private:
  std::chrono::steady_clock::time_point start_;
  int x_, y_;
};

}  // namespace app
