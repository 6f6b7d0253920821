/*
 * Hands out drawables from a small set of slots and shows each by the route its texture came from:
 * the attached window, lent memory, or the sink for the layer's own textures. nextDrawable claims
 * a slot, and the drawable's destructor frees it and wakes one waiter. Layer and drawables share
 * the pool, whose mutex guards the slots, the sink and the pool's surface, because present runs on
 * the completion thread while the layer may be changing.
 */
#include "gpu/MetalLayer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

namespace gpu {

namespace detail {
// Held by shared pointer from the layer and from each drawable, so a drawable that outlives its
// layer can still free its slot.
struct DrawablePool {
  std::mutex mutex;
  std::condition_variable freed;
  std::array<bool, MetalLayer::kMaximumDrawableCount> inUse{};
  std::array<std::shared_ptr<Texture>, MetalLayer::kMaximumDrawableCount> textures{};
  // Of a device the layer no longer has: let go when the drawable comes back.
  std::array<bool, MetalLayer::kMaximumDrawableCount> stale{};
  std::size_t count = MetalLayer::kMaximumDrawableCount;
  MetalLayer::PresentationSink sink;
  std::shared_ptr<WindowSurface> surface;  // textures come from here when set
  std::atomic<std::uint64_t> shownInWindow{0};

  void release(std::size_t slot, std::uint64_t token) {
    std::shared_ptr<WindowSurface> from;
    {
      std::lock_guard lock(mutex);
      inUse[slot] = false;
      // With the count lowered from 3 to 1 while slot 2 is out, the slot's texture is dropped
      // here, on return.
      if (slot >= count || stale[slot]) textures[slot].reset();
      stale[slot] = false;
      from = surface;
    }
    // Called after unlocking, so the surface's own code never runs under the pool's mutex. A zero
    // token means there is no window image to return.
    if (from && token) from->release(token);
    freed.notify_one();
  }
};
}  // namespace detail

Drawable::Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<detail::DrawablePool> pool, std::size_t slot,
                   std::uint64_t token)
    : texture_(std::move(texture)), pool_(std::move(pool)), slot_(slot), token_(token) {}

// The loan goes back before the slot is freed, so a thread woken by the free slot finds the image
// already returned.
Drawable::~Drawable() {
  if (memory_) memory_->giveBack(loan_);
  pool_->release(slot_, token_);
}

void Drawable::present() {
  if (memory_) {
    memory_->present(loan_, *texture_);
    return;
  }
  // The window's own image: the device has shown it already.
  if (token_) {
    std::shared_ptr<WindowSurface> surface;
    {
      std::lock_guard lock(pool_->mutex);
      surface = pool_->surface;
    }
    // A frame whose window was detached in the meantime counts as shown, there being no surface
    // left to ask. Relaxed order is enough for a plain counter.
    if (!surface || surface->shown(token_)) pool_->shownInWindow.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  MetalLayer::PresentationSink sink;
  {
    std::lock_guard lock(pool_->mutex);
    // Copied so that it runs unlocked: a sink that sets another sink would otherwise deadlock on
    // this mutex.
    sink = pool_->sink;
  }
  if (sink) sink(*texture_);
}

MetalLayer::MetalLayer() : pool_(std::make_shared<detail::DrawablePool>()) {}

void MetalLayer::setDevice(std::shared_ptr<Device> device) {
  device_ = std::move(device);
  // These textures were made by the old device, and its refusal of the memory says nothing about
  // the new one.
  lent_ = {};
  memoryRefused_ = false;
  // The pool's textures belong to the device they were made on (a lost one, perhaps): the new
  // device makes its own, and none keeps the old one's memory.
  std::lock_guard lock(pool_->mutex);
  for (std::size_t i = 0; i < kMaximumDrawableCount; ++i) {
    if (pool_->inUse[i])
      pool_->stale[i] = true;
    else
      pool_->textures[i].reset();
  }
}

void MetalLayer::setDrawableMemory(std::shared_ptr<DrawableMemory> memory) {
  // Drawables still out keep their own pointer to the former memory and give their loans back
  // there.
  memory_ = std::move(memory);
  lent_ = {};
  memoryRefused_ = false;
}

void MetalLayer::setPresentationSink(PresentationSink sink) {
  std::lock_guard lock(pool_->mutex);
  pool_->sink = std::move(sink);
}

bool MetalLayer::attachWindow(const NativeWindow& window) {
  if (!device_) return false;
  // Made before anything is replaced, so a failure leaves a surface attached earlier in place.
  auto surface = device_->newWindowSurface(window);
  if (!surface) return false;
  std::lock_guard lock(pool_->mutex);
  pool_->surface = surface;
  surface_ = std::move(surface);
  return true;
}

void MetalLayer::detachWindow() {
  std::lock_guard lock(pool_->mutex);
  pool_->surface.reset();
  surface_.reset();
}

void MetalLayer::setMaximumDrawableCount(std::size_t count) {
  std::lock_guard lock(pool_->mutex);
  // A count of 0 becomes 1, as with no slots every nextDrawable would time out.
  pool_->count = std::clamp<std::size_t>(count, 1, kMaximumDrawableCount);
  // Slots beyond the count keep no frame's memory; one still out is let go when it returns.
  for (std::size_t i = pool_->count; i < kMaximumDrawableCount; ++i)
    if (!pool_->inUse[i]) pool_->textures[i].reset();
}

std::size_t MetalLayer::maximumDrawableCount() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->count;
}

std::uint64_t MetalLayer::framesShownInWindow() const { return pool_->shownInWindow.load(std::memory_order_relaxed); }

std::size_t MetalLayer::drawablesInUse() const {
  std::lock_guard lock(pool_->mutex);
  std::size_t n = 0;
  for (bool used : pool_->inUse) n += used ? 1 : 0;
  return n;
}

std::shared_ptr<Drawable> MetalLayer::nextDrawable() {
  // Sizes below 1 are refused because the conversion cuts fractions off: 0.9 would become 0
  // texels, while 100.7 becomes 100.
  if (!device_ || drawableSize_.width < 1.0 || drawableSize_.height < 1.0) return nullptr;
  const auto width = static_cast<std::size_t>(drawableSize_.width);
  const auto height = static_cast<std::size_t>(drawableSize_.height);

  std::unique_lock lock(pool_->mutex);
  auto freeSlot = [this] {
    for (std::size_t i = 0; i < pool_->count; ++i)
      if (!pool_->inUse[i]) return i;
    return kMaximumDrawableCount;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The lock is held again when the wait ends, so the search repeated below finds a slot that is
  // still free.
  if (!pool_->freed.wait_until(lock, deadline, [&] { return freeSlot() < kMaximumDrawableCount; })) return nullptr;
  const std::size_t slot = freeSlot();
  if (surface_) {
    // The window's own image, from whatever is left of the second.
    pool_->inUse[slot] = true;
    lock.unlock();
    std::uint64_t token = 0;
    auto image = surface_->acquire(drawableSize_, pixelFormat_, deadline, token);
    if (!image) {
      pool_->release(slot, 0);
      return nullptr;
    }
    return std::shared_ptr<Drawable>(new Drawable(std::move(image), pool_, slot, token));
  }
  if (memory_ && !memoryRefused_ && pixelFormat_ == PixelFormat::BGRA8Unorm) {
    pool_->inUse[slot] = true;
    lock.unlock();
    if (auto drawable = lentDrawable(slot)) return drawable;
    // Not now (the images have another size, or none is free): the layer's own texture, which
    // the sink receives.
    lock.lock();
    // The lock now stays held until the slot is claimed again below, so no one can take it in
    // between. If no texture can be made, the slot is simply left free.
    pool_->inUse[slot] = false;
  }
  auto& texture = pool_->textures[slot];
  if (!texture || texture->width() != width || texture->height() != height || texture->pixelFormat() != pixelFormat_) {
    texture = device_->newDrawableTexture(TextureDescriptor{
        .pixelFormat = pixelFormat_,
        .width = width,
        .height = height,
        .usage = Usage::RenderTarget | (framebufferOnly_ ? Usage::Unknown : Usage::ShaderRead | Usage::ShaderWrite)});
    if (!texture) return nullptr;
  }
  pool_->inUse[slot] = true;
  return std::shared_ptr<Drawable>(new Drawable(texture, pool_, slot));
}

// Runs with the slot claimed and the pool unlocked, and on null leaves the slot for the caller to
// free. Slot and image are numbered independently: slot 0 may carry image 2.
std::shared_ptr<Drawable> MetalLayer::lentDrawable(std::size_t slot) {
  const auto width = static_cast<std::size_t>(drawableSize_.width);
  const auto height = static_cast<std::size_t>(drawableSize_.height);
  auto loan = memory_->lend(width, height);
  if (!loan) return nullptr;
  // Checked before the image number indexes lent_. A loan that is turned down must still be given
  // back.
  if (loan->image >= kMaximumDrawableCount || !loan->pixels) {
    memory_->giveBack(*loan);
    return nullptr;
  }
  // Textures over images of an earlier size would keep that memory alive.
  for (LentTexture& entry : lent_)
    if (entry.layout != loan->layout) entry = {};
  LentTexture& entry = lent_[loan->image];
  if (!entry.texture || entry.contents != loan->contents) {
    entry = {
        device_->newDrawableTextureInMemory(
            TextureDescriptor{.pixelFormat = pixelFormat_,
                              .width = width,
                              .height = height,
                              .usage = Usage::RenderTarget |
                                       (framebufferOnly_ ? Usage::Unknown : Usage::ShaderRead | Usage::ShaderWrite)},
            loan->pixels),
        loan->layout, loan->contents};
    if (!entry.texture) {
      // Remembered until the device or the memory is replaced, so later frames go directly to the
      // layer's own textures.
      memoryRefused_ = true;
      entry = {};
      memory_->giveBack(*loan);
      return nullptr;
    }
  }
  std::shared_ptr<Drawable> drawable(new Drawable(entry.texture, pool_, slot));
  // From here the drawable's destructor gives the loan back, so this function no longer may.
  drawable->memory_ = memory_;
  drawable->loan_ = std::move(*loan);
  return drawable;
}

}  // namespace gpu
