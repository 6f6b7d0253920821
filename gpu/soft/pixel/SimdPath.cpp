/*
 * Keeps the kernels' path in one process-wide atomic, filled on first use from the environment or
 * the CPU check and replaced by setActivePath().
 */
#include "gpu/soft/pixel/SimdPath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace gpu::soft::simd {
namespace {

std::atomic<Path>& chosen() {
  static std::atomic<Path> path{[] {
    const char* forced = std::getenv("GLYPHFALL_SIMD");
    return forced && std::strcmp(forced, "baseline") == 0 ? Path::Baseline : bestPath();
  }()};
  return path;
}

}  // namespace

Path bestPath() {
#if defined(__x86_64__)
  // libgcc's check includes the operating system's support for the wide registers.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? Path::Avx2 : Path::Baseline;
#else
  return Path::Baseline;
#endif
}

Path activePath() { return chosen().load(std::memory_order_relaxed); }

void setActivePath(Path path) {
  // A request for Avx2 goes through bestPath(), so a CPU without it gets Baseline rather than an
  // illegal instruction.
  chosen().store(path == Path::Avx2 ? bestPath() : Path::Baseline, std::memory_order_relaxed);
}

}  // namespace gpu::soft::simd
