#pragma once
// The memory behind a presented image: a System V shared-memory segment the X server can read
// (MIT-SHM), an anonymous file a Wayland compositor maps (wl_shm, memfd), or plain heap memory
// for XPutImage. Shared between the host's thread and the GPU's completion thread, so it lives
// as long as either still holds it.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace app {

class PixelMemory {
 public:
  // None when the segment cannot be made or mapped.
  static std::shared_ptr<PixelMemory> shared(std::size_t bytes);
  // None when the file cannot be made, sized or mapped.
  static std::shared_ptr<PixelMemory> file(std::size_t bytes);
  static std::shared_ptr<PixelMemory> heap(std::size_t bytes);
  ~PixelMemory();
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The segment id, or -1 for other memory.
  int shmId() const { return kind_ == Kind::Segment ? handle_ : -1; }
  // The anonymous file's descriptor (still owned here), or -1 for other memory.
  int fd() const { return kind_ == Kind::File ? handle_ : -1; }
  // Marks the segment for removal once everyone detached; call it after the server attached, so
  // no segment outlives the program even if it is killed.
  void removeWhenDetached();

 private:
  enum class Kind { Heap, Segment, File };
  PixelMemory(std::uint8_t* data, std::size_t size, Kind kind, int handle)
      : data_(data), size_(size), kind_(kind), handle_(handle) {}
  std::uint8_t* data_;
  std::size_t size_;
  Kind kind_;
  int handle_;
};

}  // namespace app
