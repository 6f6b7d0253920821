#pragma once
// The one frame between the GPU's completion thread and the X thread. The completion thread
// copies each presented texture into the image memory unless the X server is still reading it;
// then that frame is dropped, never queued. The X thread hands a copied frame to the server and
// marks it done when the server has read it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/x11/PixelMemory.h"
#include "render/gpu/Resources.h"

namespace app {

struct FrameLayout {
  std::shared_ptr<PixelMemory> memory;
  int width = 0;
  int height = 0;
  std::size_t bytesPerRow = 0;
};

class FrameSlot {
 public:
  // X thread: the image memory after a (re)size; any frame in it is forgotten.
  void setLayout(FrameLayout layout);

  // Completion thread: copies a BGRA8 texture into the memory; the part of a texture beyond the
  // image is cut off and image rows or columns it does not reach are cleared to black. False
  // when the frame was dropped (server still reading, no memory, another format).
  bool store(const gpu::Texture& texture);

  // X thread: true when there is a frame to put, which is then the server's until endPresent().
  // With `repaint`, the last frame put counts as well (the window was exposed).
  bool beginPresent(bool repaint = false);
  void endPresent();
  bool presenting() const;

  std::uint64_t storedFrames() const;
  std::uint64_t droppedFrames() const;

 private:
  enum class State { Empty, Ready, WithServer };

  mutable std::mutex mutex_;
  FrameLayout layout_;
  State state_ = State::Empty;
  bool shown_ = false;
  std::uint64_t stored_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace app
