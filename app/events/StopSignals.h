#pragma once
// SIGINT and SIGTERM as a readable file descriptor (signalfd), so the run loops see them between
// two frames and stop the animation themselves; nothing runs in a signal handler.
namespace app {

class StopSignals {
 public:
  // Blocks the two signals in the calling thread; call it before any thread starts, so every
  // later thread inherits the mask and the signals wait for the descriptor.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a signal is pending; -1 when the descriptor could not be made.
  int fd() const { return fd_; }
  // Takes a pending signal without blocking; true when there was one.
  bool take();

 private:
  int fd_ = -1;
};

}  // namespace app
