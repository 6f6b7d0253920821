#pragma once
// The memory behind a presented image: a System V shared-memory segment the X server can read
// (MIT-SHM), or plain heap memory for XPutImage. Shared between the X thread and the GPU's
// completion thread, so it lives as long as either still holds it.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace app {

class PixelMemory {
 public:
  // None when the segment cannot be made or mapped.
  static std::shared_ptr<PixelMemory> shared(std::size_t bytes);
  static std::shared_ptr<PixelMemory> heap(std::size_t bytes);
  ~PixelMemory();
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The segment id, or -1 for heap memory.
  int shmId() const { return shmId_; }
  // Marks the segment for removal once everyone detached; call it after the server attached, so
  // no segment outlives the program even if it is killed.
  void removeWhenDetached();

 private:
  PixelMemory(std::uint8_t* data, std::size_t size, int shmId) : data_(data), size_(size), shmId_(shmId) {}
  std::uint8_t* data_;
  std::size_t size_;
  int shmId_;
};

}  // namespace app
