#pragma once
// A file descriptor and the duty to close it: closed exactly once, when its owner goes; moved,
// never copied. The run loop's descriptors (stop signals, waker) are held in these; the loop
// polls them by number.
#include <unistd.h>

#include <utility>

namespace app {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes `fd` (negative: nothing, as a failed open or eventfd() returns).
  explicit OwnedFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }

  // -1 when it holds nothing.
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace app
