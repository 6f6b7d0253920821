/*
 * Runs a set of screens on one thread: each round ticks and presents them, drops the ended ones
 * and sleeps until the earliest deadline or a descriptor wakes it. Input arrives through callbacks
 * installed on the connection, which run inside the dispatch calls. Those that end the session
 * only raise a flag, which the next round reads after a last tick and present.
 */
#include "app/wayland/WaylandLoop.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/x11/OptionsSheet.h"

namespace app {

WaylandLoop::WaylandLoop(WaylandConnection& connection, std::shared_ptr<Waker> waker, WaylandInputPolicy policy,
                         int stopFd, bool followsOutputs)
    : connection_(connection),
      waker_(std::move(waker)),
      policy_(policy),
      stopFd_(stopFd),
      followsOutputs_(followsOutputs) {
  connection_.setInput({.keyPressed = [this](wl_surface* s, std::uint32_t sym) { keyPressed(s, sym); },
                        .buttonPressed =
                            [this](wl_surface* s) {
                              // A button on a surface that belongs to no live screen is ignored.
                              if (policy_ == WaylandInputPolicy::Fullscreen && screenOf(s)) quit_ = true;
                            },
                        .pointerMoved =
                            [this](wl_surface* s, double x, double y) {
                              if (screenOf(s)) pointerMoved(x, y);
                            }});
}

WaylandLoop::~WaylandLoop() {
  // The callbacks hold `this`, so they go first. Destroying the screens only queues their
  // requests; the flush sends them, since no further round will.
  connection_.setInput({});
  screens_.clear();
  wl_display_flush(connection_.display());
}

void WaylandLoop::add(std::unique_ptr<WaylandScreen> screen) {
  if (screen) screens_.push_back(std::move(screen));
}

WaylandScreen* WaylandLoop::screenOf(wl_surface* surface) {
  // An ended screen counts as unknown although it stays in the list until the next round erases
  // it.
  for (auto& screen : screens_)
    if (screen->surface() == surface && !screen->ended()) return screen.get();
  return nullptr;
}

void WaylandLoop::keyPressed(wl_surface* surface, std::uint32_t keysym) {
  WaylandScreen* screen = screenOf(surface);
  if (policy_ == WaylandInputPolicy::Passive) return;
  if (policy_ == WaylandInputPolicy::Fullscreen) {
    // The keyboard is ours while a layer surface holds it, wherever the focus says it is.
    quit_ = true;
    return;
  }
  // From here on a live screen must have the focus; without one even q does nothing.
  if (screen == nullptr) return;
  switch (keysym) {
    case XKB_KEY_q:
    case XKB_KEY_Escape: quit_ = true; break;
    case XKB_KEY_o:
      if (screen->view() == nullptr || !showOptionsSheetOverExported(*screen->view(), screen->exportedHandle()))
        std::fprintf(stderr, "glyphfall: the options window cannot be shown\n");
      break;
    case XKB_KEY_f: screen->toggleFullscreen(); break;
    default: break;
  }
}

void WaylandLoop::pointerMoved(double x, double y) {
  if (policy_ != WaylandInputPolicy::Fullscreen) return;
  const auto now = Clock::now();
  // The first place the pointer is seen is taken for where it rested when the session began.
  // Wayland says where the pointer is only when it enters a surface of ours: a surface mapped
  // under it hears so at once, so an entry after the first half second is the user's motion.
  if (!motionGate_) motionGate_.emplace(start_, static_cast<int>(x), static_cast<int>(y));
  if (motionGate_->ends(now, static_cast<int>(x), static_cast<int>(y))) quit_ = true;
}

int WaylandLoop::run() {
  // The motion gate is given this as the session's start.
  start_ = Clock::now();
  wl_display* display = connection_.display();
  // The order is fixed, as the code below goes by index: connection, waker, stop. A missing waker
  // or stop is -1, which poll passes over.
  std::array<pollfd, 3> fds{
      {{wl_display_get_fd(display), POLLIN, 0}, {waker_ ? waker_->fd() : -1, POLLIN, 0}, {stopFd_, POLLIN, 0}}};
  for (;;) {
    const Clock::time_point now = Clock::now();
    for (auto& screen : screens_) screen->tick(now);
    for (auto& screen : screens_) screen->present(now);
    for (const auto& screen : screens_)
      if (screen->closeRequested()) quit_ = true;
    // Erased here, outside any dispatch, so that no listener of a screen is on the stack when the
    // screen is destroyed.
    std::erase_if(screens_, [](const std::unique_ptr<WaylandScreen>& screen) { return screen->ended(); });
    if (quit_) return 0;
    if (screens_.empty() && !followsOutputs_) return 0;

    // The maximum stands for no deadline: with one screen due in 5 ms and another at the maximum,
    // the wait lasts at most 5 ms.
    Clock::time_point deadline = Clock::time_point::max();
    for (const auto& screen : screens_) deadline = std::min(deadline, screen->due());

    // Events already read sit in the queue, where the poll cannot see them.
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) break;
    // Sends the commits and frame requests of this round. Left in the client's buffer, they would
    // bring no frame callback, and the loop could sleep on.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      std::fprintf(stderr, "glyphfall: the Wayland connection broke: %s\n", std::strerror(errno));
      return 1;
    }
    // Cleared so that a wait ended by its deadline is not taken for the last round's events.
    for (pollfd& fd : fds) fd.revents = 0;
    wait_.wait(fds, deadline);
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (wl_display_read_events(display) < 0) {
        std::fprintf(stderr, "glyphfall: the Wayland connection broke: %s\n", std::strerror(errno));
        return 1;
      }
    } else {
      // Woken by something other than the connection, the loop must still give up the read it
      // prepared.
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) {
      std::fprintf(stderr, "glyphfall: the compositor ended the connection (error %d)\n",
                   wl_display_get_error(display));
      return 1;
    }
    if (fds[2].revents != 0) return 0;
    // Drained before the next round presents, so a frame finished after the drain rings again and
    // is not missed.
    if (fds[1].revents != 0) waker_->drain();
  }
}

}  // namespace app
