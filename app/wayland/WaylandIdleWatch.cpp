/*
 * Blocks the host until the compositor reports the seat idle, a stop descriptor becomes readable
 * or the connection fails. Creation refuses a connection without a seat or without either idle
 * protocol, so the wait can rely on both. Each wait registers its own notification, whose listener
 * flips a flag while events are dispatched on the waiting thread. The loop keeps libwayland's
 * order: prepare the read, flush, poll, read or cancel, then dispatch.
 */
#include "app/wayland/WaylandIdleWatch.h"

#include <poll.h>
#include <wayland-client.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/wayland/protocols/ext-idle-notify-v1-client-protocol.h"
#include "app/wayland/protocols/idle-client-protocol.h"

namespace app {

namespace {

// One wait's notice: the object asked for and whether the compositor said "idle" yet.
class IdleNotice {
 public:
  // The ext protocol wins when both are offered. The else branch uses kdeIdle() untested and
  // relies on create() having refused a connection with neither. The listeners get `this` as their
  // data, so the object must stay where it was built, hence no copies.
  IdleNotice(WaylandConnection& connection, std::uint32_t milliseconds) {
    if (connection.idleNotifier() != nullptr) {
      notification_ =
          ext_idle_notifier_v1_get_idle_notification(connection.idleNotifier(), milliseconds, connection.seat());
      static const ext_idle_notification_v1_listener listener{
          .idled = [](void* data, ext_idle_notification_v1*) { static_cast<IdleNotice*>(data)->idle_ = true; },
          .resumed = [](void* data, ext_idle_notification_v1*) { static_cast<IdleNotice*>(data)->idle_ = false; }};
      ext_idle_notification_v1_add_listener(notification_, &listener, this);
    } else {
      timeout_ = org_kde_kwin_idle_get_idle_timeout(connection.kdeIdle(), connection.seat(), milliseconds);
      static const org_kde_kwin_idle_timeout_listener listener{
          .idle = [](void* data, org_kde_kwin_idle_timeout*) { static_cast<IdleNotice*>(data)->idle_ = true; },
          .resumed = [](void* data, org_kde_kwin_idle_timeout*) { static_cast<IdleNotice*>(data)->idle_ = false; }};
      org_kde_kwin_idle_timeout_add_listener(timeout_, &listener, this);
    }
  }
  // Only one of the two pointers is set. Destroying the proxy also ends its events, so no listener
  // runs with a dead `this`.
  ~IdleNotice() {
    if (notification_) ext_idle_notification_v1_destroy(notification_);
    if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
  }
  IdleNotice(const IdleNotice&) = delete;
  IdleNotice& operator=(const IdleNotice&) = delete;

  bool idle() const { return idle_; }

 private:
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle_timeout* timeout_ = nullptr;
  // Written during dispatch and read between dispatches on the same thread, so it needs no lock. A
  // "resumed" dispatched before the loop looks takes the "idle" back.
  bool idle_ = false;
};

}  // namespace

std::unique_ptr<WaylandIdleWatch> WaylandIdleWatch::create(WaylandConnection& connection, double seconds,
                                                           std::string& error) {
  if (connection.idleNotifier() == nullptr && connection.kdeIdle() == nullptr) {
    error = "this Wayland compositor tells no client of idleness (neither ext-idle-notify-v1 nor org_kde_kwin_idle)";
    return nullptr;
  }
  if (connection.seat() == nullptr) {
    error = "this Wayland compositor has no seat, whose idleness --idle waits for";
    return nullptr;
  }
  // Seconds are at most 32767 (the command line's bound): the milliseconds fit.
  const auto milliseconds = static_cast<std::uint32_t>(std::ceil(seconds * 1000.0));
  // Rounding up keeps a tiny wait from becoming zero: 0.0004 s gives 1 ms.
  return std::unique_ptr<WaylandIdleWatch>(new WaylandIdleWatch(connection, milliseconds));
}

StepEnd WaylandIdleWatch::wait(int stopFd) {
  wl_display* display = connection_.display();
  // Made anew for each call and destroyed on every return, so no notice of an earlier wait counts
  // for this one.
  const IdleNotice notice(connection_, milliseconds_);
  std::array<pollfd, 2> fds{{{wl_display_get_fd(display), POLLIN, 0}, {stopFd, POLLIN, 0}}};
  for (;;) {
    // prepare_read refuses while events are queued. Dispatching them here may already set the idle
    // flag, which is why the flag is read after this loop and before the sleep.
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) break;
    if (notice.idle()) {
      // A prepared read must end in read_events or cancel_read, also on the way out.
      wl_display_cancel_read(display);
      return StepEnd::Done;
    }
    // EAGAIN only says that the socket's buffer is full, not that the connection is broken.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      std::fprintf(stderr, "glyphfall: the Wayland connection broke: %s\n", std::strerror(errno));
      return StepEnd::Failed;
    }
    for (pollfd& fd : fds) fd.revents = 0;
    // No timeout: the compositor's notice or the stop wakes the program, nothing else.
    const int ready = poll(fds.data(), fds.size(), -1);
    // A hangup or error takes the reading path too, so that read_events reports the failure.
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (wl_display_read_events(display) < 0) {
        std::fprintf(stderr, "glyphfall: the Wayland connection broke: %s\n", std::strerror(errno));
        return StepEnd::Failed;
      }
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) {
      std::fprintf(stderr, "glyphfall: the compositor ended the connection (error %d)\n",
                   wl_display_get_error(display));
      return StepEnd::Failed;
    }
    // When idleness and the stop arrive in the same round, the stop wins: the flag is read only at
    // the top of the next round.
    if (fds[1].revents != 0) return StepEnd::Stopped;
    if (ready < 0 && errno != EINTR) return StepEnd::Failed;
  }
}

}  // namespace app
