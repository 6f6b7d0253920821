#pragma once
// SIGINT, SIGTERM and SIGHUP as a readable file descriptor (signalfd), so the run loops see them
// between two frames and stop the animation themselves; nothing runs in a signal handler.
// A screen-saver daemon expects its stop to take effect at once: when the program has not ended
// a short grace after the signal (stuck in a blocking call, a frozen X server, a long atlas
// build), a watchdog thread ends the process by that same signal.
#include <chrono>

#include "app/events/OwnedFd.h"

namespace app {

// Whether a stop signal is waiting on the descriptor (-1: none), without taking it, so every
// loop polling the same descriptor sees it too.
bool stopRequested(int stopFd);

class StopSignals {
 public:
  // How long the run loops have to finish on their own after a stop signal.
  static constexpr std::chrono::milliseconds kGrace{250};

  // Restores the default action of the three signals (a parent may have ignored them), blocks
  // them and unblocks every other signal in the calling thread, ignores SIGPIPE (a closed
  // output reports EPIPE instead of ending the program) and starts the watchdog. Call it before
  // any other thread starts, so every later thread inherits the mask and the signals wait for
  // the descriptor; one already pending at start is seen at once.
  // The watchdog stays armed until the process ends, so a stop that comes while the program
  // is ending (static destructors, library teardown) is held to the same limit; in a sanitizer
  // build the destructor disarms it, so the sanitizer's exit-time checks can finish.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a signal is pending, and stays so; only poll it. -1 when it could not be made.
  int fd() const { return fd_.get(); }
  // Run by the watchdog just before it ends the process: removes what must not outlive an
  // unfinished write. It must not wait on locks other threads may hold for long.
  void setBeforeForcedEnd(void (*step)());

 private:
  OwnedFd fd_;
};

}  // namespace app
