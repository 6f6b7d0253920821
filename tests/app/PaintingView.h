/*
 * Drives the host with pictures known in advance: PaintingView's layer holds a CpuDevice, so what
 * comes back as a drawable is a CpuTexture, whose bytes the view fills directly before queueing it
 * for its worker. The host runs the tick, while presenting happens on the worker, which starts
 * with the first painted frame and is joined in the destructor. What the views did goes into a
 * ViewLog that they share with the test, so it can still be read after the views are gone. The
 * log's mutex and the view's queue mutex are never held together.
 */
#pragma once
// A view for driving the host without the renderer: its layer's device makes plain CPU
// drawables (in the presenter's shared images where it lends them); each tick paints a known pattern into one at the
// view's size in pixels and hands it to a worker thread that presents it, as a GPU's completion thread would.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/Device.h"
#include "gpu/MetalLayer.h"
#include "host/ScreenSaverView.h"

namespace testing_app {

// Green (BGRA 0, 255, 0, 255) in columns x % 8 < 4, black elsewhere; the top left pixel's red
// is the frame's number (from 1, modulo 256), to tell frames apart.
inline bool patternIsGreen(std::size_t x) { return x % 8 < 4; }

class CpuTexture : public gpu::Texture {
 public:
  CpuTexture(std::size_t width, std::size_t height, gpu::PixelFormat format)
      : width_(width), height_(height), format_(format), owned_(width * height * 4), bytes_(owned_.data()) {}
  // Over memory lent by a presenter.
  CpuTexture(std::size_t width, std::size_t height, gpu::PixelFormat format, std::shared_ptr<std::uint8_t[]> memory)
      : width_(width), height_(height), format_(format), memory_(std::move(memory)), bytes_(memory_.get()) {}
  gpu::PixelFormat pixelFormat() const override { return format_; }
  std::size_t width() const override { return width_; }
  std::size_t height() const override { return height_; }
  gpu::TextureUsage usage() const override { return gpu::Usage::RenderTarget; }
  // Source rows lie bytesPerRow apart, the texture's own rows width_ * 4 without padding. With
  // width_ 8 and origin (2, 1) the first row lands at byte (1 * 8 + 2) * 4 = 40. The region must
  // lie inside the texture.
  void replaceRegion(const gpu::Region& region, std::size_t, const void* bytes, std::size_t bytesPerRow) override {
    for (std::size_t y = 0; y < region.size.height; ++y)
      std::memcpy(&bytes_[((region.origin.y + y) * width_ + region.origin.x) * 4],
                  static_cast<const std::uint8_t*>(bytes) + y * bytesPerRow, region.size.width * 4);
  }
  void getBytes(void* bytes, std::size_t bytesPerRow, const gpu::Region& region, std::size_t) const override {
    for (std::size_t y = 0; y < region.size.height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(bytes) + y * bytesPerRow,
                  &bytes_[((region.origin.y + y) * width_ + region.origin.x) * 4], region.size.width * 4);
  }
  std::uint8_t* data() { return bytes_; }

 private:
  // The order of these members counts: bytes_ is initialised from owned_ or memory_ and so has to
  // come after both.
  std::size_t width_, height_;
  gpu::PixelFormat format_;
  std::vector<std::uint8_t> owned_;
  // Sharing ownership keeps the lent memory alive as long as the texture that draws into it.
  std::shared_ptr<std::uint8_t[]> memory_;
  std::uint8_t* bytes_;  // Not owned: one of the two above.
};

// Only drawables and the clock; everything else yields nothing.
class CpuDevice : public gpu::Device {
 public:
  std::string name() const override { return "cpu test device"; }
  std::shared_ptr<gpu::CommandQueue> newCommandQueue() override { return nullptr; }
  std::shared_ptr<gpu::Library> newLibraryWithSource(const std::string&, std::string&) override { return nullptr; }
  std::shared_ptr<gpu::RenderPipelineState> newRenderPipelineState(const gpu::RenderPipelineDescriptor&,
                                                                   std::string&) override {
    return nullptr;
  }
  std::shared_ptr<gpu::SamplerState> newSamplerState(const gpu::SamplerDescriptor&) override { return nullptr; }
  std::shared_ptr<gpu::Buffer> newBuffer(std::size_t, gpu::ResourceOptions) override { return nullptr; }
  std::shared_ptr<gpu::Texture> newTexture(const gpu::TextureDescriptor&) override { return nullptr; }
  std::shared_ptr<gpu::GaussianBlur> newGaussianBlur(float) override { return nullptr; }
  std::shared_ptr<gpu::Texture> newDrawableTexture(const gpu::TextureDescriptor& d) override {
    return std::make_shared<CpuTexture>(d.width, d.height, d.pixelFormat);
  }
  // The memory must hold at least width * height * 4 bytes, because the texture addresses it as
  // tightly packed rows.
  std::shared_ptr<gpu::Texture> newDrawableTextureInMemory(const gpu::TextureDescriptor& d,
                                                           std::shared_ptr<std::uint8_t[]> memory) override {
    return std::make_shared<CpuTexture>(d.width, d.height, d.pixelFormat, std::move(memory));
  }
  gpu::MediaClock& mediaClock() override { return clock_; }

 private:
  gpu::MediaClock clock_;
};

// What the views of one test did; shared with the test thread.
struct ViewLog {
  // Guards the fields below, which the views write and the test thread reads.
  std::mutex mutex;
  int created = 0;
  int previews = 0;
  int destroyed = 0;
  int stops = 0;
  // Counts frames painted, whether or not they have been presented yet.
  long frames = 0;
  std::vector<gpu::Size> drawableSizes;
  std::vector<double> clockTimes;
  // As the last tick saw them.
  double backingScale = 0.0;
  host::Rect bounds;

  // The result is returned by value, so it is a copy that stays valid once the lock is gone. f
  // must not call read again or lock the mutex itself, since std::mutex is not recursive.
  template <typename F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f(*this);
  }
};

class PaintingView : public host::ScreenSaverView {
 public:
  PaintingView(host::Rect frame, bool isPreview, std::shared_ptr<ViewLog> log, bool withDevice = true)
      : ScreenSaverView(frame, isPreview), log_(std::move(log)), withDevice_(withDevice) {
    setAnimationTimeInterval(1.0 / 60.0);
    setWantsLayer(true);
    std::lock_guard lock(log_->mutex);
    ++log_->created;
    if (isPreview) ++log_->previews;
  }
  // closing_ is set under the queue's mutex so that the worker cannot miss it between testing its
  // condition and going to sleep. The join lets drawables still in the queue be presented, and the
  // view counts as destroyed only after that.
  ~PaintingView() override {
    {
      std::lock_guard lock(queueMutex_);
      closing_ = true;
    }
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(log_->mutex);
    ++log_->destroyed;
  }

  std::shared_ptr<gpu::MetalLayer> makeBackingLayer() override {
    auto layer = std::make_shared<gpu::MetalLayer>();
    if (withDevice_) layer->setDevice(std::make_shared<CpuDevice>());
    layer->setFramebufferOnly(false);
    return layer;
  }

  void animateOneFrame() override {
    const auto& layer = this->layer();
    if (!layer) return;
    // Bounds are in points: 300x200 at a scale of 2 asks for a 600x400 drawable.
    const double scale = window() ? window()->backingScaleFactor() : 1.0;
    layer->setDrawableSize({scale * bounds().width, scale * bounds().height});
    auto drawable = layer->nextDrawable();
    if (!drawable) return;
    // The cast holds because the device set in makeBackingLayer makes nothing but CpuTextures for
    // drawables.
    auto& texture = static_cast<CpuTexture&>(*drawable->texture());
    for (std::size_t y = 0; y < texture.height(); ++y)
      for (std::size_t x = 0; x < texture.width(); ++x) {
        std::uint8_t* p = texture.data() + (y * texture.width() + x) * 4;
        const std::uint8_t g = patternIsGreen(x) ? 255 : 0;
        p[0] = 0, p[1] = g, p[2] = 0, p[3] = 255;
      }
    {
      std::lock_guard lock(log_->mutex);
      ++log_->frames;
      log_->backingScale = scale;
      log_->bounds = bounds();
      // Written after the increment and under the log's lock, so views sharing one log do not
      // share a number; the 256th frame gets 0.
      texture.data()[2] = static_cast<std::uint8_t>(log_->frames);
      log_->drawableSizes.push_back({static_cast<double>(texture.width()), static_cast<double>(texture.height())});
      if (layer->device()) log_->clockTimes.push_back(layer->device()->mediaClock().now());
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { presentLoop(); });
    {
      std::lock_guard lock(queueMutex_);
      // The worker may present and release the drawable from here on, so `texture` must not be
      // touched after this.
      queue_.push_back(std::move(drawable));
    }
    queueChanged_.notify_all();
  }

  void stopAnimation() override {
    ScreenSaverView::stopAnimation();
    std::lock_guard lock(log_->mutex);
    ++log_->stops;
  }

 private:
  void presentLoop() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
      queueChanged_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // The wait ends on an empty queue only when closing_ is set, so the queue is drained before
      // the thread returns.
      if (queue_.empty()) return;
      auto drawable = std::move(queue_.front());
      queue_.pop_front();
      // Presenting without the lock lets the next tick queue its frame meanwhile; the reset also
      // gives the drawable back before the thread sleeps again.
      lock.unlock();
      drawable->present();
      drawable.reset();
      lock.lock();
    }
  }

  std::shared_ptr<ViewLog> log_;
  bool withDevice_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::shared_ptr<gpu::Drawable>> queue_;
  bool closing_ = false;
  std::thread worker_;
};

// A factory for the host that records into `log`.
inline auto paintingViews(std::shared_ptr<ViewLog> log, bool withDevice = true) {
  // Captures the shared pointer by value, so the factory keeps the log alive for views made later.
  return [log, withDevice](host::Rect frame, bool isPreview) -> std::unique_ptr<host::ScreenSaverView> {
    return std::make_unique<PaintingView>(frame, isPreview, log, withDevice);
  };
}

}  // namespace testing_app
