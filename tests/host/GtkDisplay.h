#pragma once
// GTK for the tests that need real widgets: initialised once, on the display the test command
// provides; tests skip when there is none.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

inline bool gtkAvailable() {
  static const bool available = gtk_init_check();
  return available;
}

#define GLYPHFALL_REQUIRE_GTK() \
  if (!gtkAvailable()) GTEST_SKIP() << "GTK found no display (DISPLAY unset or unreachable)"

// Runs the default main context until `done` holds or two seconds pass; false on time-out.
inline bool iterateUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}
