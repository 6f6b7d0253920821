#include "app/x11/OptionsSheet.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include "app/x11/XErrorLog.h"

namespace app {

namespace {

GtkWindow* presentSheet(host::ScreenSaverView& view) {
  if (!view.hasConfigureSheet()) return nullptr;
  GtkWindow* window = view.configureSheet();
  // GTK installs its X error handler when it opens its display; ours goes back on top and
  // passes GTK's own errors on to it.
  installXErrorHandler();
  if (window == nullptr) return nullptr;
  gtk_window_present(window);
  return window;
}

GtkWindow* presentOverRain(host::ScreenSaverView& view) {
  // The window is not transient for a GTK window of ours, so the view ends it through the modal
  // handler; it hides itself, and there is no loop to stop while the rain runs on.
  view.setStopModalHandler([] {});
  view.setEndSheetHandler([](GtkWindow*) {});
  return presentSheet(view);
}

}  // namespace

bool showOptionsSheet(host::ScreenSaverView& view, unsigned long parent) {
  GtkWindow* window = presentOverRain(view);
  if (window == nullptr) return false;
#ifdef GDK_WINDOWING_X11
  // Window ids are the server's, so GTK's connection can name our window as the parent.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (GDK_IS_X11_DISPLAY(display) && surface != nullptr && parent != 0)
    XSetTransientForHint(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), parent);
#endif
  return true;
}

bool showOptionsSheetOverExported(host::ScreenSaverView& view, const std::string& exportedHandle) {
  GtkWindow* window = presentOverRain(view);
  if (window == nullptr) return false;
#ifdef GDK_WINDOWING_WAYLAND
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // The compositor keeps the options above the rain and may place them over it.
  if (surface != nullptr && GDK_IS_WAYLAND_TOPLEVEL(surface) && !exportedHandle.empty())
    gdk_wayland_toplevel_set_transient_for_exported(GDK_TOPLEVEL(surface), exportedHandle.c_str());
#endif
  return true;
}

bool runOptionsModal(host::ScreenSaverView& view, int quitFd) {
  struct State {
    bool closed = false;
    bool signalled = false;
  } state;
  view.setStopModalHandler([&state] { state.closed = true; });
  view.setEndSheetHandler([&state](GtkWindow*) { state.closed = true; });
  GtkWindow* window = presentSheet(view);
  guint quitSource = 0;
  if (window != nullptr && quitFd >= 0)
    quitSource = g_unix_fd_add(
        quitFd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<State*>(data)->signalled = true;
          return G_SOURCE_REMOVE;
        },
        &state);
  // Hidden in any other way (the window manager, GTK itself) counts as closed as well.
  while (window != nullptr && !state.closed && !state.signalled && gtk_widget_get_visible(GTK_WIDGET(window)))
    g_main_context_iteration(nullptr, TRUE);
  if (quitSource != 0 && !state.signalled) g_source_remove(quitSource);

  view.setStopModalHandler(nullptr);
  view.setEndSheetHandler(nullptr);
  return window != nullptr;
}

}  // namespace app
