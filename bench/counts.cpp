// Steady-state frames for counting under valgrind, whose counts (instructions, simulated cache
// misses) do not move with the machine's speed as its timings do:
//
//   valgrind --tool=callgrind --instr-atstart=no --cache-sim=yes --LL=8388608,16,64
//       build/bench/bench_counts 1920 1080 [FRAMES] [THREADS]
//
// draws the seeded rain of the frame benchmarks past the fill uninstrumented, then FRAMES frames
// (16 unless given) on THREADS worker threads (1 unless given) with callgrind's instrumentation
// on, so its totals are those frames' alone. Without valgrind it only prints what the frames took.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define GLYPHFALL_COUNTING 1
#endif

#include <cstdio>
#include <cstdlib>

#include "SteadyRain.h"  // beside this file

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT [FRAMES] [THREADS]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const int frames = argc > 3 ? std::atoi(argv[3]) : 16;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
  if (width < 1 || height < 1 || frames < 1 || threads < 0) return 2;
  steady::Rig rig(width, height, 0);
  rig.settle(static_cast<unsigned>(threads));
#ifdef GLYPHFALL_COUNTING
  CALLGRIND_ZERO_STATS;
  CALLGRIND_START_INSTRUMENTATION;
#endif
  const double c0 = steady::processCpuSeconds();
  for (int i = 0; i < frames; ++i) rig.frame();
  const double cpu = steady::processCpuSeconds() - c0;
#ifdef GLYPHFALL_COUNTING
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS;
#endif
  std::printf("%d x %d, %d frames after %d on %d thread(s): %.3f ms of CPU a frame\n", width, height, frames,
              steady::kFillFrames, threads, 1e3 * cpu / frames);
  return 0;
}
