/*
 * Allocates image memory as a System V segment or a zeroed heap block; shmId_ tells the destructor
 * which way to release it. Both factories return null for zero bytes or on failure.
 */
#include "app/x11/PixelMemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace app {

std::shared_ptr<PixelMemory> PixelMemory::shared(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null. No object owns the segment yet, so it must be removed
  // here or it would outlive the process.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  return std::shared_ptr<PixelMemory>(new PixelMemory(static_cast<std::uint8_t*>(address), bytes, id));
}

std::shared_ptr<PixelMemory> PixelMemory::heap(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  auto* data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (data == nullptr) return nullptr;
  return std::shared_ptr<PixelMemory>(new PixelMemory(data, bytes, -1));
}

PixelMemory::~PixelMemory() {
  if (shmId_ < 0) {
    std::free(data_);
    return;
  }
  // Still attached here, so the id cannot have been reused: removing it again is harmless.
  shmctl(shmId_, IPC_RMID, nullptr);
  shmdt(data_);
}

// Does nothing for heap memory; existing mappings stay usable after the mark.
void PixelMemory::removeWhenDetached() {
  if (shmId_ >= 0) shmctl(shmId_, IPC_RMID, nullptr);
}

}  // namespace app
