#pragma once
// Presentation to an X window (VK_KHR_xlib_surface) or a Wayland surface (VK_KHR_wayland_surface)
// through a Vulkan swap chain: FIFO, at least three images, extent following the requested
// drawable size (on Wayland the surface has no size of its own) and rebuilt when the window
// changes. Acquisition waits at most until the layer's deadline; on Wayland that wait includes
// the compositor showing the frame before, so that presenting never waits (WaylandPacing.h). A drawable let go without
// being presented keeps its image for the next acquisition (Vulkan cannot hand an image back unpresented). A window
// that is gone (surface lost, the compositor's connection failed) ends the surface: every later acquisition yields
// nothing.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/WindowSurface.h"
#include "gpu/vulkan/Context.h"
#include "gpu/vulkan/VulkanResources.h"

namespace gpu::vulkan {

class Swapchain final : public WindowSurface, public std::enable_shared_from_this<Swapchain> {
 public:
  // None when the device cannot present to that window.
  static std::shared_ptr<Swapchain> create(std::shared_ptr<Context> context, const NativeWindow& window);
  ~Swapchain() override;

  std::shared_ptr<Texture> acquire(Size size, PixelFormat format, std::chrono::steady_clock::time_point deadline,
                                   std::uint64_t& token) override;
  void release(std::uint64_t token) override;
  bool alive() const override;
  bool shown(std::uint64_t token) const override;

  // Queues the present of an acquired image behind the work that signals `target`'s rendered
  // semaphore. The caller holds the context's queue mutex.
  void queuePresent(const PresentTarget& target);
  // The semaphore the presenting submission signals for `target`; null when it is not acquired.
  VkSemaphore renderedSemaphore(const PresentTarget& target);

 private:
  struct Surface;
  struct Chain;
  struct Acquisition {
    std::uint32_t index = 0;
    VkSemaphore acquired = VK_NULL_HANDLE;
    bool queued = false;
    std::shared_ptr<Chain> chain;
    bool dropped = false;  // its present was not queued after all
  };

  explicit Swapchain(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  // The chain it replaces goes into `retired`, to be let go after the mutex.
  bool rebuild(Size size, PixelFormat format, std::shared_ptr<Chain>& retired);
  VkSemaphore takeSemaphore();

  std::shared_ptr<Context> context_;
  std::shared_ptr<Surface> surface_;
  mutable std::mutex mutex_;
  std::shared_ptr<Chain> chain_;
  std::vector<VkSemaphore> freeSemaphores_;
  std::vector<VkSemaphore> allSemaphores_;
  std::map<std::uint64_t, Acquisition> acquired_;  // by token
  std::uint64_t nextToken_ = 1;
  std::optional<Acquisition> spare_;  // acquired, let go unpresented, of the current chain
  bool outOfDate_ = false;
  bool dead_ = false;
};

}  // namespace gpu::vulkan
