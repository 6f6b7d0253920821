#pragma once
// The completion thread: the shared one, waiting for committed command buffers in commit order
// and completing each (presents, handlers, release of what it held) once the GPU has finished it.
#include <memory>

#include "gpu/common/CompletionThread.h"

namespace gpu::vulkan {

class Submitted {
 public:
  virtual ~Submitted() = default;
  // Blocks until the GPU has finished (or the device is lost).
  virtual void waitForGpu() = 0;
  // After waitForGpu, on the same thread.
  virtual void complete() = 0;
};

using Completion = CompletionThread<Submitted>;

inline std::shared_ptr<Completion> makeCompletion() {
  // The work's reference goes with the call: the last one to the device may drop here.
  return std::make_shared<Completion>([](std::shared_ptr<Submitted> submitted) {
    submitted->waitForGpu();
    submitted->complete();
  });
}

}  // namespace gpu::vulkan
