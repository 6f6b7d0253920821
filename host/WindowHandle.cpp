/*
 * Takes and gives up a handle's window reference; move assignment releases the old window before
 * adopting the other's.
 */
#include "host/WindowHandle.h"

#include <gtk/gtk.h>

namespace host {

WindowHandle::WindowHandle(GtkWindow* window) : window_(window) {
  if (window_ != nullptr) g_object_ref(window_);
}

WindowHandle& WindowHandle::operator=(WindowHandle&& other) noexcept {
  if (this != &other) {
    reset();
    window_ = other.window_;
    other.window_ = nullptr;
  }
  return *this;
}

void WindowHandle::reset() {
  if (window_ == nullptr) return;
  GtkWindow* window = window_;
  // Emptied first, so code run by the destroy finds no window here.
  window_ = nullptr;
  gtk_window_destroy(window);
  g_object_unref(window);
}

}  // namespace host
