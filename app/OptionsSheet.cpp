#include "app/OptionsSheet.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/XErrorLog.h"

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

}  // namespace

bool showOptionsSheet(host::ScreenSaverView& view) {
  // The window is not transient for a GTK window of ours, so the view ends it through the modal
  // handler; it hides itself, and there is no loop to stop while the rain runs on.
  view.setStopModalHandler([] {});
  view.setEndSheetHandler([](GtkWindow*) {});
  return presentSheet(view) != nullptr;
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
