#include "app/events/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace app {

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kStopSignals) sigaddset(&set, signo);
  return set;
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
  quitFd_ = OwnedFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd_ || !quitFd_) return;
  try {
    watchdog_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // Without the watchdog the loops still stop between frames.
  }
}

StopSignals::~StopSignals() {
  if (watchdog_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(quitFd_.get(), &one, sizeof one);
    watchdog_.join();
  }
}

void StopSignals::watch() {
  std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {quitFd_.get(), POLLIN, 0}}};
  // The signal stays pending, so the run loops polling the same descriptor see it too.
  while (poll(fds.data(), fds.size(), -1) < 0) {
  }
  if (fds[1].revents != 0) return;
  pollfd quit{quitFd_.get(), POLLIN, 0};
  while (poll(&quit, 1, static_cast<int>(kGrace.count())) < 0) {
  }
  if (quit.revents != 0) return;

  if (void (*step)() = beforeForcedEnd_.load()) step();
  // Still running: end by the signal itself, as its default action would have. No locks, no
  // allocation: other threads may hold either.
  signalfd_siginfo info{};
  const int signo = read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)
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

}  // namespace app
