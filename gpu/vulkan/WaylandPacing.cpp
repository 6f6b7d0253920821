#include "gpu/vulkan/WaylandPacing.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace gpu::vulkan {

WaylandPacing::WaylandPacing(wl_display* display, wl_surface* surface) : display_(display) {
  queue_ = wl_display_create_queue(display_);
  if (!queue_) return;
  surface_ = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
  if (surface_) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(surface_), queue_);
}

WaylandPacing::~WaylandPacing() {
  std::lock_guard lock(mutex_);
  if (pending_) wl_callback_destroy(pending_);
  if (surface_) wl_proxy_wrapper_destroy(surface_);
  if (queue_) wl_event_queue_destroy(queue_);
}

void WaylandPacing::onDone(void* data, wl_callback* callback, unsigned) {
  // Runs inside waitUntilShown, which holds the mutex.
  auto* self = static_cast<WaylandPacing*>(data);
  if (self->pending_ == callback) self->pending_ = nullptr;
  wl_callback_destroy(callback);
}

void WaylandPacing::framePresenting() {
  static constexpr wl_callback_listener listener{.done = &WaylandPacing::onDone};
  std::lock_guard lock(mutex_);
  if (pending_) wl_callback_destroy(pending_);  // superseded: this commit's callback answers for both
  pending_ = wl_surface_frame(surface_);
  if (pending_) wl_callback_add_listener(pending_, &listener, this);
}

bool WaylandPacing::connectionLost() const {
  return lost_.load(std::memory_order_acquire) || wl_display_get_error(display_) != 0;
}

bool WaylandPacing::waitUntilShown(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  // A callback read before the compositor went would let one more frame through unnoticed.
  pollfd hangup{.fd = wl_display_get_fd(display_), .events = 0, .revents = 0};
  if (connectionLost() || (::poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
    lost_.store(true, std::memory_order_release);
    return false;
  }
  while (pending_) {
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) break;
    if (!pending_) return true;
    if (connectionLost()) return false;
    // Another thread (the host's loop) may read the socket meanwhile; the protocol of
    // prepare/read lets each reader queue what it reads where it belongs.
    if (wl_display_prepare_read_queue(display_, queue_) != 0) {
      if (errno == EAGAIN) continue;  // already queued for us: dispatch it
      break;
    }
    wl_display_flush(display_);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{.fd = wl_display_get_fd(display_), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready <= 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      const int error = errno;
      wl_display_cancel_read(display_);
      if (ready < 0 && error == EINTR) continue;
      if (ready == 0) return false;  // not shown in time
      break;
    }
    if (wl_display_read_events(display_) < 0) break;
  }
  if (!pending_) return true;
  lost_.store(true, std::memory_order_release);
  return false;
}

}  // namespace gpu::vulkan
