#pragma once
// Planned creation failures and device losses, for tests of the callers' failure paths.
#include <array>
#include <cstddef>
#include <mutex>

namespace gpu {

enum class FaultKind {
  Queue,
  Library,
  Pipeline,
  Sampler,
  Buffer,
  Texture,
  Blur,
  CommandBuffer,
  Encoder,
  Drawable,
  // Points where a driver reports the device lost (the Vulkan device): a submission, a wait for
  // finished work, acquiring or presenting a window's image, mapping or allocating memory.
  LossAtSubmit,
  LossAtWait,
  LossAtAcquire,
  LossAtPresent,
  LossAtMap,
  LossAtAllocate,
  Count
};

class FaultPlan {
 public:
  // The next `skip` creations (or passes of a loss point) of the kind succeed, the `count` after
  // them fail.
  void plan(FaultKind kind, int count, int skip) {
    std::lock_guard lock(mutex_);
    auto& e = entries_[index(kind)];
    e.skip = skip > 0 ? skip : 0;
    e.fail = count > 0 ? count : 0;
  }
  // Called once per creation of the kind: whether this one fails.
  bool fails(FaultKind kind) {
    std::lock_guard lock(mutex_);
    auto& e = entries_[index(kind)];
    if (e.fail == 0) return false;
    if (e.skip > 0) {
      --e.skip;
      return false;
    }
    --e.fail;
    return true;
  }

 private:
  struct Entry {
    int skip = 0, fail = 0;
  };
  static std::size_t index(FaultKind kind) { return static_cast<std::size_t>(kind); }
  std::mutex mutex_;
  std::array<Entry, static_cast<std::size_t>(FaultKind::Count)> entries_{};
};

}  // namespace gpu
