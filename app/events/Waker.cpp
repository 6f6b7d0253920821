#include "app/events/Waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace app {

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void Waker::wake() {
  if (!fd_) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the loop; nothing is lost when the write fails.
  [[maybe_unused]] const auto written = write(fd_.get(), &one, sizeof one);
}

void Waker::drain() {
  if (!fd_) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const auto bytes = read(fd_.get(), &count, sizeof count);
}

}  // namespace app
