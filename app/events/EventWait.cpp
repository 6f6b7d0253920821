/*
 * Lets a poll-based event loop share one sleep with GLib's default main context. Each wait asks
 * GLib for its descriptors and timeout, polls them together with the caller's, hands the results
 * back to both sides and then dispatches the GLib sources that are due. The GLib half runs only if
 * the constructor could acquire the context; otherwise just the caller's descriptors and deadline
 * count. GLib ties that ownership to a thread, so construction, waits and destruction belong on
 * the same one.
 */
#include "app/events/EventWait.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace app {

EventWait::EventWait() {
  // Room for typical sets up front; clear() in wait() keeps the capacity, so repeated waits seldom
  // allocate.
  fds_.reserve(16);
  glibFds_.resize(16);
  // Does not block: yields false when another thread owns the context, and wait() then leaves GLib
  // alone.
  ownsContext_ = g_main_context_acquire(g_main_context_default());
}

EventWait::~EventWait() {
  // Balances only an acquire that succeeded; releasing a context this thread does not own is an
  // error in GLib.
  if (ownsContext_) g_main_context_release(g_main_context_default());
}

// May return before the deadline, for a GLib source or a signal, so callers must check the time
// and their `revents` themselves. A deadline of time_point::max() means none.
void EventWait::wait(std::span<pollfd> own, std::chrono::steady_clock::time_point deadline) {
  GMainContext* context = g_main_context_default();
  gint maxPriority = 0;
  gint glibTimeout = -1;
  gint count = 0;
  if (ownsContext_) {
    // GLib requires the order prepare, query, check, dispatch. The result can be ignored here,
    // since a source that is ready already makes the query report a timeout of 0.
    g_main_context_prepare(context, &maxPriority);
    count =
        g_main_context_query(context, maxPriority, &glibTimeout, glibFds_.data(), static_cast<gint>(glibFds_.size()));
    // The query returns how many entries it needs, even beyond the room given: with 16 slots and
    // 20 needed, the array grows to 20 and is filled again. It never shrinks.
    if (static_cast<std::size_t>(count) > glibFds_.size()) {
      glibFds_.resize(static_cast<std::size_t>(count));
      count = g_main_context_query(context, maxPriority, &glibTimeout, glibFds_.data(), count);
    }
    // A source added between the two queries would not fit; it is polled next time.
    count = std::min(count, static_cast<gint>(glibFds_.size()));
  }
  const auto glibCount = static_cast<std::size_t>(count);

  fds_.clear();
  // The caller's entries come first and GLib's after them: with 2 and 3 entries, indices 0 to 1
  // are the caller's and 2 to 4 GLib's. The copying back below relies on this order.
  for (const pollfd& fd : own) fds_.push_back({fd.fd, fd.events, 0});
  for (std::size_t i = 0; i < glibCount; ++i)
    fds_.push_back({glibFds_[i].fd, static_cast<short>(glibFds_[i].events), 0});

  // No deadline and no GLib timeout: sleep until a descriptor is readable.
  const bool forever = deadline == std::chrono::steady_clock::time_point::max() && glibTimeout < 0;
  timespec timeout{};
  if (!forever) {
    const auto now = std::chrono::steady_clock::now();
    auto wait = deadline == std::chrono::steady_clock::time_point::max()
                    ? std::chrono::steady_clock::duration::max()
                    : std::max(deadline - now, std::chrono::steady_clock::duration::zero());
    if (glibTimeout >= 0)
      wait = std::min<std::chrono::steady_clock::duration>(wait, std::chrono::milliseconds(glibTimeout));
    // With the deadline 2.5 s away and a GLib timeout of 1500 ms, the wait is 1.5 s, split into 1
    // s and 500,000,000 ns.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout = {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
  }
  // On failure, such as an interruption by a signal, no descriptor counts as ready. GLib's check
  // still runs below, so its timers that are due are not held up.
  if (ppoll(fds_.data(), fds_.size(), forever ? nullptr : &timeout, nullptr) < 0)
    for (pollfd& fd : fds_) fd.revents = 0;

  for (std::size_t i = 0; i < own.size(); ++i) own[i].revents = fds_[i].revents;
  for (std::size_t i = 0; i < glibCount; ++i) glibFds_[i].revents = static_cast<gushort>(fds_[own.size() + i].revents);
  // Comes last because it runs GLib callbacks on this thread; the caller's `revents` are filled in
  // by then. The check also finds sources that are due by time alone, with no descriptor ready.
  if (ownsContext_ && g_main_context_check(context, maxPriority, glibFds_.data(), count))
    g_main_context_dispatch(context);
}

}  // namespace app
