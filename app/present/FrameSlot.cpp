#include "app/present/FrameSlot.h"

#include <algorithm>
#include <cstring>

namespace app {

void FrameSlot::setLayout(FrameLayout layout) {
  {
    std::lock_guard lock(mutex_);
    if (layout.images.size() > kMaximumImages) layout.images.resize(kMaximumImages);
    layout_ = std::move(layout);
    ++layoutId_;
    state_.fill(State::Free);
    shown_.reset();
  }
}

std::optional<std::size_t> FrameSlot::takeImageLocked(bool orReady) {
  const std::size_t n = layout_.images.size();
  // The image last put first: the device draws into the same texture frame after frame, which
  // lets it keep what did not change since (the picture to repaint an exposed window with goes,
  // but the next frame is on its way).
  if (shown_ && state_[*shown_] == State::Free) {
    const std::size_t i = *shown_;
    shown_.reset();
    return i;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (state_[i] == State::Free) return i;
  if (orReady)
    for (std::size_t i = 0; i < n; ++i)
      if (state_[i] == State::Ready) {
        ++dropped_;
        return i;
      }
  return std::nullopt;
}

std::uint64_t FrameSlot::lendLocked(std::size_t image) {
  state_[image] = State::Lent;
  ticket_[image] = nextTicket_++;
  return ticket_[image];
}

void FrameSlot::markReadyLocked(std::size_t image) {
  // A newer frame makes the one still waiting to be put pointless.
  for (std::size_t i = 0; i < layout_.images.size(); ++i)
    if (i != image && state_[i] == State::Ready) {
      state_[i] = State::Free;
      ++dropped_;
    }
  state_[image] = State::Ready;
  ++stored_;
}

void FrameSlot::wake() {
  if (waker_) waker_->wake();
}

bool FrameSlot::store(const gpu::Texture& texture) {
  std::unique_lock lock(mutex_);
  const std::optional<std::size_t> image =
      texture.pixelFormat() == gpu::PixelFormat::BGRA8Unorm ? takeImageLocked(true) : std::nullopt;
  if (!image) {
    ++dropped_;
    return false;
  }
  const std::uint64_t ticket = lendLocked(*image);
  const std::shared_ptr<PixelMemory> memory = layout_.images[*image];
  const auto imageWidth = static_cast<std::size_t>(layout_.width);
  const auto imageHeight = static_cast<std::size_t>(layout_.height);
  const std::size_t bytesPerRow = layout_.bytesPerRow;
  // The copy runs unlocked, so the host's thread and the next frame's drawable do not wait on it.
  lock.unlock();

  const std::size_t width = std::min(texture.width(), imageWidth);
  const std::size_t height = std::min(texture.height(), imageHeight);
  std::uint8_t* pixels = memory->data();
  if (width > 0 && height > 0) texture.getBytes(pixels, bytesPerRow, gpu::Region::make2D(0, 0, width, height), 0);
  // A frame of the size before a resize leaves a margin; black beats the stale picture.
  if (width < imageWidth)
    for (std::size_t y = 0; y < height; ++y)
      std::memset(pixels + y * bytesPerRow + width * 4, 0, (imageWidth - width) * 4);
  if (height < imageHeight) std::memset(pixels + height * bytesPerRow, 0, (imageHeight - height) * bytesPerRow);

  lock.lock();
  // The images were replaced meanwhile: this frame was for memory already let go.
  if (state_[*image] != State::Lent || ticket_[*image] != ticket) {
    ++dropped_;
    return false;
  }
  // Written behind the back of any texture over the image.
  ++contents_[*image];
  markReadyLocked(*image);
  lock.unlock();
  wake();
  return true;
}

std::optional<gpu::DrawableMemory::Loan> FrameSlot::lend(std::size_t width, std::size_t height) {
  std::lock_guard lock(mutex_);
  if (!layout_.lendable || width != static_cast<std::size_t>(layout_.width) ||
      height != static_cast<std::size_t>(layout_.height))
    return std::nullopt;
  // Not a ready frame's image: that frame is newer than any shown and would be lost for one not
  // drawn yet. Nor a wait: what frees an image is mostly the host's thread, which may be the caller.
  const auto image = takeImageLocked(false);
  if (!image) return std::nullopt;
  const std::uint64_t ticket = lendLocked(*image);
  const std::shared_ptr<PixelMemory>& memory = layout_.images[*image];
  return Loan{.pixels = std::shared_ptr<std::uint8_t[]>(memory, memory->data()),
              .image = *image,
              .layout = layoutId_,
              .contents = contents_[*image],
              .ticket = ticket};
}

void FrameSlot::present(const Loan& loan, const gpu::Texture& texture) {
  bool current = false;
  {
    std::lock_guard lock(mutex_);
    current = loan.layout == layoutId_;
    if (current) {
      if (loan.image >= layout_.images.size() || state_[loan.image] != State::Lent ||
          ticket_[loan.image] != loan.ticket)
        return;
      markReadyLocked(loan.image);
    }
  }
  if (current) {
    wake();
    return;
  }
  // Drawn before a resize: copied into the new images like any other frame.
  store(texture);
}

void FrameSlot::giveBack(const Loan& loan) {
  {
    std::lock_guard lock(mutex_);
    if (loan.layout != layoutId_ || loan.image >= layout_.images.size() || state_[loan.image] != State::Lent ||
        ticket_[loan.image] != loan.ticket)
      return;
    state_[loan.image] = State::Free;
  }
}

std::optional<std::size_t> FrameSlot::beginPresent(bool repaint) {
  std::lock_guard lock(mutex_);
  std::optional<std::size_t> image;
  for (std::size_t i = 0; i < layout_.images.size() && !image; ++i)
    if (state_[i] == State::Ready) image = i;
  if (!image && repaint && shown_ && state_[*shown_] == State::Free) image = shown_;
  if (!image) return std::nullopt;
  state_[*image] = State::WithServer;
  shown_ = image;
  return image;
}

void FrameSlot::endPresent() {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < layout_.images.size(); ++i)
    if (state_[i] == State::WithServer) state_[i] = State::Free;
}

void FrameSlot::endPresent(std::size_t image) {
  std::lock_guard lock(mutex_);
  if (image < layout_.images.size() && state_[image] == State::WithServer) state_[image] = State::Free;
}

bool FrameSlot::presenting() const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < layout_.images.size(); ++i)
    if (state_[i] == State::WithServer) return true;
  return false;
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
