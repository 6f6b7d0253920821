#pragma once
// Wakes the run loop from another thread (an eventfd): the GPU's completion thread rings it when
// a frame is ready to be put on the screen.
#include "app/events/OwnedFd.h"

namespace app {

class Waker {
 public:
  Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_.get(); }
  // Any thread.
  void wake();
  // The loop's thread: clears the pending wake-ups.
  void drain();

 private:
  OwnedFd fd_;
};

}  // namespace app
