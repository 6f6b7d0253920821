#pragma once
// Owns a GTK top-level window: holds a reference of its own and, when released, destroys the
// window (GTK's list of top-levels holds the other reference) and drops its reference.
typedef struct _GtkWindow GtkWindow;

namespace host {

class WindowHandle {
 public:
  WindowHandle() = default;
  // Takes a reference of its own on `window`.
  explicit WindowHandle(GtkWindow* window);
  ~WindowHandle() { reset(); }
  WindowHandle(WindowHandle&& other) noexcept : window_(other.window_) { other.window_ = nullptr; }
  WindowHandle& operator=(WindowHandle&& other) noexcept;
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;

  GtkWindow* get() const { return window_; }
  explicit operator bool() const { return window_ != nullptr; }
  // Destroys the window held, if any.
  void reset();

 private:
  GtkWindow* window_ = nullptr;
};

}  // namespace host
