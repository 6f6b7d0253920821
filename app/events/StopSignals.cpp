#include "app/events/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <system_error>
#include <thread>

namespace app {

bool stopRequested(int stopFd) {
  if (stopFd < 0) return false;
  pollfd fd{stopFd, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kStopSignals) sigaddset(&set, signo);
  return set;
}

// Trivially destructible, so they are still there while the process ends.
std::atomic<void (*)()> beforeForcedEnd{nullptr};
std::atomic<bool> disarmed{false};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerChecksAtExit = true;
#else
constexpr bool kSanitizerChecksAtExit = false;
#endif

void watch(int signals) {
  // The signal stays pending, so the run loops polling the same descriptor see it too.
  pollfd fd{signals, POLLIN, 0};
  while (poll(&fd, 1, -1) <= 0) {
  }
  std::this_thread::sleep_for(StopSignals::kGrace);
  if (disarmed.load()) return;

  // Still running: end by the signal itself, as its default action would have. No locks, no
  // allocation: other threads may hold either.
  if (void (*step)() = beforeForcedEnd.load()) step();
  signalfd_siginfo info{};
  const int signo = read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
                        ? static_cast<int>(info.ssi_signo)
                        : SIGTERM;
  static constexpr char kLine[] = "glyphfall: stopped by a signal before the work in progress ended\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  signal(signo, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  _exit(128 + signo);
}

}  // namespace

StopSignals::StopSignals() {
  for (int signo : kStopSignals) signal(signo, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // Exactly the stop signals blocked: a mask inherited from the parent would otherwise keep
  // other signals waiting for good.
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
  fd_ = OwnedFd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_) return;
  // The watchdog's own descriptor, never closed: it outlives this object.
  const int watched = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return;
  try {
    std::thread(watch, watched).detach();
  } catch (const std::system_error&) {
    // Without the watchdog the loops still stop between frames.
    close(watched);
  }
}

StopSignals::~StopSignals() {
  if (kSanitizerChecksAtExit) disarmed.store(true);
}

void StopSignals::setBeforeForcedEnd(void (*step)()) { beforeForcedEnd.store(step); }

}  // namespace app
