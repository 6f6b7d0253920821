#pragma once
// The run loop's one place of sleeping: polls the loop's own descriptors together with those of
// GLib's default main context (GTK's options window), until one is readable or a deadline
// passes, then dispatches what GLib has ready. One poll serves both, so neither waits on the
// other and nothing busy-waits.
#include <poll.h>

#include <chrono>
#include <span>
#include <vector>

typedef struct _GPollFD GPollFD;

namespace app {

// Made, used and destroyed on the loop's thread, which owns GLib's default context meanwhile.
class EventWait {
 public:
  EventWait();
  ~EventWait();
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  // Fills each entry's revents; returns at the deadline at the latest. With the deadline
  // time_point::max() it waits for a descriptor (or a GLib timeout) alone.
  void wait(std::span<pollfd> own, std::chrono::steady_clock::time_point deadline);

 private:
  std::vector<pollfd> fds_;
  std::vector<GPollFD> glibFds_;
  // False when another thread owns GLib's context: then only the own descriptors are polled.
  bool ownsContext_ = false;
};

}  // namespace app
