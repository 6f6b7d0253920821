#pragma once
// Keeps presentation to a Wayland surface from blocking. In FIFO, Mesa's Wayland presentation
// waits, before it attaches the next image, for the frame callback of the one before, with no
// time limit; a compositor sends none for a surface it does not show (unmapped, on a hidden
// workspace, a locked output), so that wait would hold the queue, and every thread that submits,
// for as long as the surface stays hidden. This asks for a frame callback of its own on each
// present, on an event queue of its own, so that the swap chain waits for it itself, up to a
// deadline, before it acquires the next image, and never presents while it is still due.
// The host paces the same way: it asks for wl_surface.frame and draws after one arrives.
#include <atomic>
#include <chrono>
#include <mutex>

struct wl_callback;
struct wl_display;
struct wl_event_queue;
struct wl_surface;

namespace gpu::vulkan {

class WaylandPacing {
 public:
  // Not owned: the host's connection and surface outlive this.
  WaylandPacing(wl_display* display, wl_surface* surface);
  ~WaylandPacing();
  WaylandPacing(const WaylandPacing&) = delete;
  WaylandPacing& operator=(const WaylandPacing&) = delete;
  bool valid() const { return queue_ && surface_; }

  // Asks for the frame callback of the commit the present about to be queued makes.
  void framePresenting();
  // True once the compositor has shown the last frame presented (or none was), reading events
  // until `deadline` at most. False when it has not by then or the connection is gone.
  bool waitUntilShown(std::chrono::steady_clock::time_point deadline);
  // The connection to the compositor failed: nothing will be shown again.
  bool connectionLost() const;

 private:
  static void onDone(void* data, wl_callback* callback, unsigned serial);

  wl_display* display_;  // Not owned: the host's connection.
  wl_event_queue* queue_ = nullptr;
  wl_surface* surface_ = nullptr;  // our wrapper of the host's surface, on queue_
  std::mutex mutex_;
  wl_callback* pending_ = nullptr;  // the frame callback still due, if any
  std::atomic<bool> lost_{false};   // the socket hung up or failed
};

}  // namespace gpu::vulkan
