/*
 * Checks the choice between X11 and Wayland from two strings that may be null: a forced "x11" or
 * "wayland" wins, any other forced value counts as unset, and then a non-empty display name means
 * Wayland.
 */
#include <gtest/gtest.h>

#include "gpu/WindowSystemChoice.h"

TEST(WindowSystemChoice, FollowsTheForcedChoiceElseWaylandDisplay) {
  using S = gpu::NativeWindow::System;
  const struct {
    const char* forced;
    const char* waylandDisplay;
    S expected;
  } cases[] = {
      {nullptr, nullptr, S::X11},
      {nullptr, "", S::X11},
      {nullptr, "wayland-1", S::Wayland},
      {"x11", "wayland-1", S::X11},
      {"wayland", nullptr, S::Wayland},
      {"mir", "wayland-1", S::Wayland},
      {"", nullptr, S::X11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gpu::windowSystemChoice(c.forced, c.waylandDisplay), c.expected)
        << (c.forced ? c.forced : "(unset)") << " / " << (c.waylandDisplay ? c.waylandDisplay : "(unset)");
}
