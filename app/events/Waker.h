#pragma once
// Wakes the run loop from another thread (an eventfd): the GPU's completion thread rings it when
// a frame is ready to be put on the screen.
namespace app {

class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }
  // Any thread.
  void wake();
  // The loop's thread: clears the pending wake-ups.
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace app
