/*
 * Carries finished frames from a shared frame slot to a surface through a fixed set of
 * shared-memory buffers. The sink stores frames in the slot, attachReady() attaches the buffer of
 * the one to show, and the compositor's release event hands its image back. Buffer i and image i
 * of the slot are the same memory, so the slot's layout is emptied before the buffers are
 * destroyed and set again only once all exist.
 */
#include "app/wayland/WaylandPresenter.h"

#include <wayland-client.h>

#include <cstdint>

#include "app/present/FrameStats.h"

namespace app {

WaylandPresenter::WaylandPresenter(wl_shm* shm, wl_surface* surface, std::shared_ptr<Waker> waker)
    : shm_(shm), surface_(surface), slot_(std::make_shared<FrameSlot>(std::move(waker))) {}

WaylandPresenter::~WaylandPresenter() {
  // The slot may outlive us in frames still drawn: it must name no buffer of ours.
  slot_->setLayout({});
  releaseBuffers();
}

void WaylandPresenter::releaseBuffers() {
  for (Buffer& buffer : buffers_)
    if (buffer.buffer) wl_buffer_destroy(buffer.buffer);
  buffers_.clear();
}

bool WaylandPresenter::resize(int width, int height) {
  if (!buffers_.empty() && width == width_ && height == height_) return true;
  slot_->setLayout({});
  releaseBuffers();
  // Stays zero when anything below fails, so no size is reported without buffers.
  width_ = height_ = 0;
  if (width < 1 || height < 1) return false;
  // Four bytes a pixel: 1920 x 1080 gives a stride of 7680 and 8,294,400 bytes for each buffer.
  const auto stride = static_cast<std::size_t>(width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(height);
  static const wl_buffer_listener listener{.release = [](void* data, wl_buffer*) {
    const auto* release = static_cast<const Buffer::Release*>(data);
    release->slot->endPresent(release->image);
  }};
  for (std::size_t i = 0; i < FrameSlot::kMaximumImages; ++i) {
    Buffer buffer;
    buffer.memory = PixelMemory::file(bytes);
    if (!buffer.memory) break;
    wl_shm_pool* pool = wl_shm_create_pool(shm_, buffer.memory->fd(), static_cast<std::int32_t>(bytes));
    buffer.buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory; the pool itself is needed no more.
    wl_shm_pool_destroy(pool);
    // On the heap because the listener keeps its address, which must survive moving the Buffer
    // into the vector and the vector's growth.
    buffer.release = std::make_unique<Buffer::Release>(Buffer::Release{slot_.get(), i});
    wl_buffer_add_listener(buffer.buffer, &listener, buffer.release.get());
    buffers_.push_back(std::move(buffer));
  }
  // All or none: fewer would make frames wait on the compositor.
  if (buffers_.size() < FrameSlot::kMaximumImages) {
    releaseBuffers();
    return false;
  }
  width_ = width;
  height_ = height;
  FrameLayout layout;
  for (const Buffer& buffer : buffers_) layout.images.push_back(buffer.memory);
  layout.width = width;
  layout.height = height;
  layout.bytesPerRow = stride;
  layout.lendable = lending_;
  slot_->setLayout(std::move(layout));
  return true;
}

void WaylandPresenter::setLending(bool lending) {
  if (lending == lending_) return;
  lending_ = lending;
  if (buffers_.empty()) return;
  const int w = width_, h = height_;
  // The buffers must be gone before resize(), which returns early when it finds some of the same
  // size.
  slot_->setLayout({});
  releaseBuffers();
  resize(w, h);
}

gpu::MetalLayer::PresentationSink WaylandPresenter::sink() const {
  return [slot = slot_](const gpu::Texture& texture) { slot->store(texture); };
}

bool WaylandPresenter::attachReady() {
  if (buffers_.empty()) return false;
  const std::optional<std::size_t> index = slot_->beginPresent();
  if (!index || *index >= buffers_.size()) return false;
  wl_surface_attach(surface_, buffers_[*index].buffer, 0, 0);
  // Damage is given in buffer pixels, so it covers the whole frame at any scale.
  wl_surface_damage_buffer(surface_, 0, 0, width_, height_);
  framePresented();
  return true;
}

}  // namespace app
