/*
 * Keeps a running total of presented frames and prints it beside the clocks. The total and the
 * next print time are plain statics, so calls must come one at a time.
 */
#include "app/present/FrameStats.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool enabled() {
  static const bool on = [] {
    const char* value = std::getenv("GLYPHFALL_STATS");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return on;
}

}  // namespace

void framePresented(unsigned long long count) {
  if (!enabled() || count == 0) return;
  static unsigned long long presented = 0;
  static double next = 0.0;
  presented += count;
  const double now = seconds(CLOCK_MONOTONIC);
  if (now < next) return;
  // Counted from now, so a long pause is followed by one line, not a burst.
  next = now + 1.0;
  std::fprintf(stderr, "glyphfall: stats t=%.3f presented=%llu cpu=%.3f\n", now, presented,
               seconds(CLOCK_PROCESS_CPUTIME_ID));
}

}  // namespace app
