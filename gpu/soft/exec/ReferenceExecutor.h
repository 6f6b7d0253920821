#pragma once
// The plain way to run a tiled pass: every vertex shaded, every triangle set up, the whole target
// cleared and drawn with the per-pixel reference kernels, nothing kept from pass to pass. Tests
// hold the fast executor to it; it has no change tracking, set-up reuse or coverage maps to trust.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/sched/WorkerPool.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

class ReferenceExecutor {
 public:
  // Clear value in the target's byte order.
  using ClearBytes = std::array<std::uint8_t, 4>;

  void run(WorkerPool& workers, const Image& target, std::optional<ClearBytes> clear, std::span<const DrawJob> draws);

 private:
  std::vector<std::vector<Primitive>> primitives_;  // per draw, reused between passes
};

}  // namespace gpu::soft
