/*
 * Makes zero-filled pixel buffers of three kinds behind one shared pointer. The factories return
 * null for zero bytes or a failed step, undoing the earlier steps first, so a constructed object
 * holds mapped memory and, for a segment or file, a valid handle. The destructor releases both in
 * the way the kind needs.
 */
#include "app/present/PixelMemory.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace app {

std::shared_ptr<PixelMemory> PixelMemory::shared(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null. Nothing owns the segment yet, and unlike heap memory it
  // would outlive the process if not removed here.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  return std::shared_ptr<PixelMemory>(new PixelMemory(static_cast<std::uint8_t*>(address), bytes, Kind::Segment, id));
}

std::shared_ptr<PixelMemory> PixelMemory::file(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  // Sealed against shrinking: a compositor that maps the file must not be made to fault by it.
  const int fd = memfd_create("glyphfall-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return nullptr;
  }
  // Sealed only once the size is set. F_SEAL_SEAL stops further seals from being added; growing
  // stays possible.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  return std::shared_ptr<PixelMemory>(new PixelMemory(static_cast<std::uint8_t*>(address), bytes, Kind::File, fd));
}

std::shared_ptr<PixelMemory> PixelMemory::heap(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  auto* data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (data == nullptr) return nullptr;
  return std::shared_ptr<PixelMemory>(new PixelMemory(data, bytes, Kind::Heap, -1));
}

PixelMemory::~PixelMemory() {
  switch (kind_) {
    case Kind::Heap: std::free(data_); break;
    case Kind::Segment:
      // Still attached here, so the id cannot have been reused: removing it again is harmless.
      shmctl(handle_, IPC_RMID, nullptr);
      shmdt(data_);
      break;
    case Kind::File:
      munmap(data_, size_);
      close(handle_);
      break;
  }
}

void PixelMemory::removeWhenDetached() {
  if (kind_ == Kind::Segment) shmctl(handle_, IPC_RMID, nullptr);
}

}  // namespace app
