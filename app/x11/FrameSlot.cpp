/*
 * Passes a single image buffer between two threads under one mutex. store() fills it and marks it
 * Ready, beginPresent() hands it to the server, and endPresent() takes it back as Empty. The copy
 * itself runs under the lock, so setLayout() cannot swap the memory in the middle of it.
 */
#include "app/x11/FrameSlot.h"

#include <algorithm>
#include <cstring>

namespace app {

void FrameSlot::setLayout(FrameLayout layout) {
  std::lock_guard lock(mutex_);
  layout_ = std::move(layout);
  state_ = State::Empty;
  shown_ = false;
}

bool FrameSlot::store(const gpu::Texture& texture) {
  std::lock_guard lock(mutex_);
  // A Ready frame not yet put is simply overwritten by the newer one and does not count as
  // dropped.
  if (state_ == State::WithServer || !layout_.memory || texture.pixelFormat() != gpu::PixelFormat::BGRA8Unorm) {
    ++dropped_;
    return false;
  }
  const auto imageWidth = static_cast<std::size_t>(layout_.width);
  const auto imageHeight = static_cast<std::size_t>(layout_.height);
  const std::size_t width = std::min(texture.width(), imageWidth);
  const std::size_t height = std::min(texture.height(), imageHeight);
  std::uint8_t* pixels = layout_.memory->data();
  if (width > 0 && height > 0)
    texture.getBytes(pixels, layout_.bytesPerRow, gpu::Region::make2D(0, 0, width, height), 0);
  // A frame of the size before a resize leaves a margin; black beats the stale picture.
  if (width < imageWidth)
    for (std::size_t y = 0; y < height; ++y)
      std::memset(pixels + y * layout_.bytesPerRow + width * 4, 0, (imageWidth - width) * 4);
  // For an 80x40 texture in a 100x50 image, the loop clears 20 * 4 = 80 bytes in each of 40 rows,
  // and this clears the last 10 rows whole.
  if (height < imageHeight) std::memset(pixels + height * layout_.bytesPerRow, 0, (imageHeight - height) * layout_.bytesPerRow);
  state_ = State::Ready;
  ++stored_;
  return true;
}

bool FrameSlot::beginPresent(bool repaint) {
  std::lock_guard lock(mutex_);
  const bool ready = state_ == State::Ready || (repaint && state_ == State::Empty && shown_);
  if (!ready) return false;
  state_ = State::WithServer;
  return true;
}

void FrameSlot::endPresent() {
  std::lock_guard lock(mutex_);
  // After setLayout() has reset the state, a late call must not mark the new memory as shown.
  if (state_ != State::WithServer) return;
  state_ = State::Empty;
  shown_ = true;
}

bool FrameSlot::presenting() const {
  std::lock_guard lock(mutex_);
  return state_ == State::WithServer;
}

std::uint64_t FrameSlot::storedFrames() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::uint64_t FrameSlot::droppedFrames() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace app
