#pragma once
// The frames between the GPU's completion thread and the host's thread (X11 or Wayland), in the
// window's images. A device that can draw into them borrows an image for each frame (the
// layer's drawable memory) and presenting it only marks it ready; any other frame is copied into
// a free image. Each image is free, lent to a frame being drawn, ready, or with the server; the
// host's thread puts the newest ready one and marks it done once the server has read it. No
// frame draws or is copied into an image the server reads: a frame with no free image to draw
// into is drawn in the layer's own texture and copied when done; a copy takes a free image or
// the place of an older frame that is ready and not yet put, or is dropped, never queued.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/events/Waker.h"
#include "app/present/PixelMemory.h"
#include "gpu/MetalLayer.h"
#include "gpu/Resources.h"

namespace app {

struct FrameLayout {
  // One image for plain XPutImage; more (up to the layer's drawables) when the server shares them.
  std::vector<std::shared_ptr<PixelMemory>> images;
  int width = 0;
  int height = 0;
  std::size_t bytesPerRow = 0;
  // The device may draw into the images (shared ones, rows of width * 4 bytes).
  bool lendable = false;
};

class FrameSlot final : public gpu::DrawableMemory {
 public:
  static constexpr std::size_t kMaximumImages = gpu::MetalLayer::kMaximumDrawableCount;

  // `waker` (may be none) is rung whenever a frame becomes ready.
  explicit FrameSlot(std::shared_ptr<Waker> waker = nullptr) : waker_(std::move(waker)) {}

  // Host's thread: the images after a (re)size; any frame in them is forgotten, and frames still
  // drawn into the old ones are copied into the new when they complete.
  void setLayout(FrameLayout layout);

  // Completion thread: copies a BGRA8 texture into a free image; the part of a texture beyond
  // the image is cut off and image rows or columns it does not reach are cleared to black. False
  // when the frame was dropped (no image free, no memory, another format).
  bool store(const gpu::Texture& texture);

  // The layer's drawable memory: none unless the layout is lendable and of that size.
  std::optional<Loan> lend(std::size_t width, std::size_t height) override;
  void present(const Loan& loan, const gpu::Texture& texture) override;
  void giveBack(const Loan& loan) override;

  // Host's thread: the image to put when a frame is ready, which is then the server's until
  // endPresent(). With `repaint`, the last frame put counts as well (the window was exposed) if
  // nothing has been drawn into its image since.
  std::optional<std::size_t> beginPresent(bool repaint = false);
  void endPresent();
  // The server is done with this one image only (a compositor that releases each buffer on its
  // own, and may hold one while it reads the next).
  void endPresent(std::size_t image);
  bool presenting() const;

  // Frames that became ready, and frames that found no image or lost theirs to a newer one
  // before they were put.
  std::uint64_t storedFrames() const;
  std::uint64_t droppedFrames() const;

 private:
  enum class State { Free, Lent, Ready, WithServer };

  // A free image to write, preferring the one that holds the frame last put; else, `orReady`,
  // the ready one, whose frame is then dropped. None when every image is lent or with the server.
  std::optional<std::size_t> takeImageLocked(bool orReady);
  // Lends the image for one frame: the ticket the loan must show.
  std::uint64_t lendLocked(std::size_t image);
  void markReadyLocked(std::size_t image);
  void wake();

  std::shared_ptr<Waker> waker_;
  mutable std::mutex mutex_;
  FrameLayout layout_;
  std::uint64_t layoutId_ = 0;
  std::array<State, kMaximumImages> state_{};
  std::array<std::uint64_t, kMaximumImages> contents_{};
  // The loan (or copy) each lent image is for, so a late give-back cannot free a later one.
  std::array<std::uint64_t, kMaximumImages> ticket_{};
  std::uint64_t nextTicket_ = 1;
  // The image last put, while it still holds that frame.
  std::optional<std::size_t> shown_;
  std::uint64_t stored_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace app
