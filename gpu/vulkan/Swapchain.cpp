#include "gpu/vulkan/Swapchain.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xlib.h>
#include <wayland-client.h>

#include <algorithm>

#include "gpu/vulkan/WaylandPacing.h"

namespace gpu::vulkan {

struct Swapchain::Surface {
  std::shared_ptr<Context> context;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::unique_ptr<WaylandPacing> pacing;  // on a Wayland surface only
  ~Surface() {
    if (surface) vkDestroySurfaceKHR(context->instance, surface, nullptr);
  }
};

// The swap chain itself, kept by the chain and by every texture of its images, so it goes after
// the last of them (and after every present on it: the queue is idle first).
struct SwapchainHandle {
  std::shared_ptr<Context> context;
  std::shared_ptr<const void> surface;
  VkSwapchainKHR handle = VK_NULL_HANDLE;
  ~SwapchainHandle() {
    if (!handle) return;
    {
      std::lock_guard lock(context->queueMutex);
      vkQueueWaitIdle(context->queue);
    }
    vkDestroySwapchainKHR(context->device, handle, nullptr);
  }
};

// One generation of the chain, alive while any of its images is acquired.
struct Swapchain::Chain {
  std::shared_ptr<Context> context;
  std::shared_ptr<Surface> surface;
  std::shared_ptr<SwapchainHandle> owner;
  VkSwapchainKHR handle = VK_NULL_HANDLE;
  VkExtent2D extent{};
  PixelFormat format = PixelFormat::Invalid;
  Size requested{};
  std::vector<std::shared_ptr<VulkanTexture>> textures;
  std::vector<VkSemaphore> rendered;  // per image: the present waits on it
  ~Chain() {
    textures.clear();
    if (rendered.empty()) return;
    {
      // Every present of this chain waits on these; they must be done before they go.
      std::lock_guard lock(context->queueMutex);
      vkQueueWaitIdle(context->queue);
    }
    for (VkSemaphore s : rendered) vkDestroySemaphore(context->device, s, nullptr);
  }
};

namespace {

VkResult createXlibSurface(VkInstance instance, const NativeWindow& window, VkSurfaceKHR& surface) {
  const VkXlibSurfaceCreateInfoKHR info{.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
                                        .dpy = static_cast<Display*>(window.display),
                                        .window = static_cast<Window>(window.window)};
  auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
  return create ? create(instance, &info, nullptr, &surface) : VK_ERROR_EXTENSION_NOT_PRESENT;
}

VkResult createWaylandSurface(VkInstance instance, const NativeWindow& window, VkSurfaceKHR& surface) {
  const VkWaylandSurfaceCreateInfoKHR info{.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR,
                                           .display = static_cast<wl_display*>(window.display),
                                           .surface = static_cast<wl_surface*>(window.surface)};
  auto create =
      reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(vkGetInstanceProcAddr(instance, "vkCreateWaylandSurfaceKHR"));
  return create ? create(instance, &info, nullptr, &surface) : VK_ERROR_EXTENSION_NOT_PRESENT;
}

}  // namespace

std::shared_ptr<Swapchain> Swapchain::create(std::shared_ptr<Context> context, const NativeWindow& window) {
  if (!context || !context->swapchainSupported || !window.display) return nullptr;
  const bool wayland = window.system == NativeWindow::System::Wayland;
  if (wayland ? !context->waylandSurfaceSupported || !window.surface : !context->xlibSurfaceSupported || !window.window)
    return nullptr;
  auto surface = std::make_shared<Surface>();
  surface->context = context;
  if (wayland) {
    surface->pacing = std::make_unique<WaylandPacing>(static_cast<wl_display*>(window.display),
                                                      static_cast<wl_surface*>(window.surface));
    if (!surface->pacing->valid()) return nullptr;
  }
  const VkResult made = wayland ? createWaylandSurface(context->instance, window, surface->surface)
                                : createXlibSurface(context->instance, window, surface->surface);
  if (made != VK_SUCCESS) {
    surface->surface = VK_NULL_HANDLE;
    return nullptr;
  }
  VkBool32 supported = VK_FALSE;
  if (vkGetPhysicalDeviceSurfaceSupportKHR(context->physical, context->queueFamily, surface->surface, &supported) !=
          VK_SUCCESS ||
      !supported)
    return nullptr;
  std::shared_ptr<Swapchain> chain(new Swapchain(std::move(context)));
  chain->surface_ = std::move(surface);
  return chain;
}

Swapchain::~Swapchain() {
  acquired_.clear();
  spare_.reset();
  chain_.reset();
  {
    std::lock_guard lock(context_->queueMutex);
    vkQueueWaitIdle(context_->queue);
  }
  for (VkSemaphore s : allSemaphores_) vkDestroySemaphore(context_->device, s, nullptr);
}

bool Swapchain::alive() const {
  std::lock_guard lock(mutex_);
  return !dead_ && !(surface_->pacing && surface_->pacing->connectionLost());
}

bool Swapchain::shown(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  const auto found = acquired_.find(token);
  return found != acquired_.end() && found->second.queued && !found->second.dropped;
}

VkSemaphore Swapchain::takeSemaphore() {
  if (!freeSemaphores_.empty()) {
    VkSemaphore s = freeSemaphores_.back();
    freeSemaphores_.pop_back();
    return s;
  }
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore s = VK_NULL_HANDLE;
  if (vkCreateSemaphore(context_->device, &info, nullptr, &s) != VK_SUCCESS) return VK_NULL_HANDLE;
  allSemaphores_.push_back(s);
  return s;
}

namespace {

// The surface's own extent; a surface that leaves it to the chain takes the view's size in its bounds.
VkExtent2D chainExtent(const VkSurfaceCapabilitiesKHR& caps, Size size) {
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == 0xFFFFFFFFu) {
    extent.width =
        std::clamp(static_cast<std::uint32_t>(size.width), caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height =
        std::clamp(static_cast<std::uint32_t>(size.height), caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  return extent;
}

bool offersSrgb(VkPhysicalDevice physical, VkSurfaceKHR surface, VkFormat wanted) {
  std::uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &n, formats.data());
  return std::any_of(formats.begin(), formats.end(), [&](const VkSurfaceFormatKHR& f) {
    return f.format == wanted && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  });
}

}  // namespace

// Called with the mutex held.
bool Swapchain::rebuild(Size size, PixelFormat format, std::shared_ptr<Chain>& retired) {
  VkSurfaceCapabilitiesKHR caps{};
  const VkResult capsResult = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context_->physical, surface_->surface, &caps);
  if (capsResult == VK_ERROR_SURFACE_LOST_KHR) dead_ = true;
  if (capsResult != VK_SUCCESS) return false;
  const VkExtent2D extent = chainExtent(caps, size);
  if (extent.width == 0 || extent.height == 0) return false;  // an unmapped or minimised window
  const VkFormat wanted = toVkFormat(format);
  if (!offersSrgb(context_->physical, surface_->surface, wanted)) return false;

  std::uint32_t images = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);
  // Blending in the shaders reads the target: the images must serve as input attachments too.
  const bool ordered = context_->orderedTargetReads && (caps.supportedUsageFlags & VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
  const VkCompositeAlphaFlagBitsKHR alpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                                                ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                                : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  auto next = std::make_shared<Chain>();
  next->context = context_;
  next->surface = surface_;
  next->extent = extent;
  next->format = format;
  next->requested = size;
  const VkSwapchainCreateInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
      .surface = surface_->surface,
      .minImageCount = images,
      .imageFormat = wanted,
      .imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
      .imageExtent = extent,
      .imageArrayLayers = 1,
      .imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (ordered ? static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT) : 0u),
      .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .preTransform = caps.currentTransform,
      .compositeAlpha = alpha,
      .presentMode = VK_PRESENT_MODE_FIFO_KHR,
      .clipped = VK_TRUE,
      .oldSwapchain = chain_ ? chain_->handle : VK_NULL_HANDLE};
  const VkResult r = vkCreateSwapchainKHR(context_->device, &info, nullptr, &next->handle);
  if (r == VK_ERROR_SURFACE_LOST_KHR || r == VK_ERROR_NATIVE_WINDOW_IN_USE_KHR) dead_ = true;
  if (r != VK_SUCCESS) {
    next->handle = VK_NULL_HANDLE;
    return false;
  }
  next->owner = std::make_shared<SwapchainHandle>();
  next->owner->context = context_;
  next->owner->surface = surface_;
  next->owner->handle = next->handle;
  std::uint32_t count = 0;
  vkGetSwapchainImagesKHR(context_->device, next->handle, &count, nullptr);
  std::vector<VkImage> handles(count);
  vkGetSwapchainImagesKHR(context_->device, next->handle, &count, handles.data());
  const VkSemaphoreCreateInfo semaphoreInfo{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (VkImage image : handles) {
    auto texture =
        VulkanTexture::wrapSwapchainImage(context_, image, format, extent.width, extent.height, ordered, next->owner);
    VkSemaphore rendered = VK_NULL_HANDLE;
    if (!texture || vkCreateSemaphore(context_->device, &semaphoreInfo, nullptr, &rendered) != VK_SUCCESS) return false;
    next->textures.push_back(std::move(texture));
    next->rendered.push_back(rendered);
  }
  // A spare image of the old chain goes with it; its semaphore may still be signalled, so it is
  // kept until the surface goes rather than reused.
  spare_.reset();
  retired = std::move(chain_);
  chain_ = std::move(next);
  outOfDate_ = false;
  return true;
}

std::shared_ptr<Texture> Swapchain::acquire(Size size, PixelFormat format,
                                            std::chrono::steady_clock::time_point deadline, std::uint64_t& token) {
  // On Wayland the last frame must have been shown before the next is presented (see
  // WaylandPacing.h); waiting here, within the deadline, keeps the present from waiting at all.
  if (surface_->pacing && !surface_->pacing->waitUntilShown(deadline)) {
    if (surface_->pacing->connectionLost()) {
      std::lock_guard lock(mutex_);
      dead_ = true;
    }
    return nullptr;
  }
  std::shared_ptr<Chain> retired;  // let go after the mutex: its end waits for the queue
  std::lock_guard lock(mutex_);
  if (dead_ || context_->lost.load(std::memory_order_acquire)) return nullptr;
  const bool changed = !chain_ || chain_->requested != size || chain_->format != format;
  if (spare_ && !changed && !outOfDate_) {
    const Acquisition again = *spare_;
    spare_.reset();
    auto texture = chain_->textures[again.index];
    token = nextToken_++;
    acquired_[token] = again;
    texture->setPresentTarget({weak_from_this(), again.index, again.acquired, token});
    return texture;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((changed && attempt == 0) || outOfDate_ || !chain_) {
      if (!rebuild(size, format, retired)) return nullptr;
    }
    const VkSemaphore semaphore = takeSemaphore();
    if (!semaphore) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    std::uint32_t index = 0;
    const VkResult r = context_->lossBefore(FaultKind::LossAtAcquire, [&] {
      return vkAcquireNextImageKHR(context_->device, chain_->handle,
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(0, left.count())), semaphore,
                                   VK_NULL_HANDLE, &index);
    });
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
      if (r == VK_SUBOPTIMAL_KHR) outOfDate_ = true;  // usable now, rebuilt next time
      auto texture = chain_->textures[index];
      token = nextToken_++;
      acquired_[token] = Acquisition{index, semaphore, false, chain_};
      texture->setPresentTarget({weak_from_this(), index, semaphore, token});
      return texture;
    }
    // Nothing was signalled: the semaphore is free again.
    freeSemaphores_.push_back(semaphore);
    if (r == VK_ERROR_SURFACE_LOST_KHR) dead_ = true;
    if (r != VK_ERROR_OUT_OF_DATE_KHR) return nullptr;
    outOfDate_ = true;
  }
  return nullptr;
}

void Swapchain::release(std::uint64_t token) {
  Acquisition a;  // declared first so that its chain is let go after the mutex
  std::lock_guard lock(mutex_);
  const auto found = acquired_.find(token);
  if (found == acquired_.end()) return;
  a = found->second;
  acquired_.erase(found);
  if (a.queued) {
    // The buffer that waited on it has completed: the semaphore can be signalled again.
    freeSemaphores_.push_back(a.acquired);
  } else if (a.chain == chain_ && !outOfDate_) {
    spare_ = a;
  }
}

void Swapchain::queuePresent(const PresentTarget& target) {
  std::shared_ptr<Chain> chain;
  VkSemaphore rendered = VK_NULL_HANDLE;
  {
    std::lock_guard lock(mutex_);
    const auto found = acquired_.find(target.token);
    if (found == acquired_.end()) return;
    found->second.queued = true;
    chain = found->second.chain;
    rendered = chain->rendered[target.imageIndex];
  }
  if (WaylandPacing* pacing = surface_->pacing.get()) {
    // Two images acquired before either was presented: the second must not wait for the first
    // to be shown. Its image stays acquired and its semaphore signalled, so that chain is
    // retired; the next acquisition builds a new one.
    if (!pacing->waitUntilShown(std::chrono::steady_clock::now())) {
      std::lock_guard lock(mutex_);
      if (const auto found = acquired_.find(target.token); found != acquired_.end()) found->second.dropped = true;
      outOfDate_ = true;
      if (pacing->connectionLost()) dead_ = true;
      return;
    }
    pacing->framePresenting();
  }
  const VkPresentInfoKHR info{.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                              .waitSemaphoreCount = 1,
                              .pWaitSemaphores = &rendered,
                              .swapchainCount = 1,
                              .pSwapchains = &chain->handle,
                              .pImageIndices = &target.imageIndex};
  // A planned loss comes after the present, so that the semaphores stay as the driver left them.
  const VkResult r = context_->lossAfter(FaultKind::LossAtPresent, vkQueuePresentKHR(context_->queue, &info));
  std::lock_guard lock(mutex_);
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) outOfDate_ = true;
  if (r == VK_ERROR_SURFACE_LOST_KHR) dead_ = true;
}

VkSemaphore Swapchain::renderedSemaphore(const PresentTarget& target) {
  std::lock_guard lock(mutex_);
  const auto found = acquired_.find(target.token);
  return found == acquired_.end() ? VK_NULL_HANDLE : found->second.chain->rendered[target.imageIndex];
}

}  // namespace gpu::vulkan
