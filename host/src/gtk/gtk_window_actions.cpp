/*
 * Each menu action looks up its window only when the item is chosen. Full-screen state is kept as
 * object data on the GtkWindow, written by the window-state handler and read by the toggle to
 * choose fullscreen or unfullscreen. If track_full_screen was never called, the flag stays 0, so
 * the toggle always asks for full screen.
 */
#include "gtk/gtk_window_actions.hpp"

#include <webkit2/webkit2.h>

namespace jorvel::gtk {

namespace {

constexpr const char* kFullScreenKey = "jorvel-full-screen";

// The window manager decides whether full screen took effect; only its report is trusted.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer /*data*/) {
  // For example, a report with the fullscreen bit set stores 1, and one without it stores 0.
  const bool full = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  g_object_set_data(G_OBJECT(widget), kFullScreenKey, GINT_TO_POINTER(full ? 1 : 0));
  // FALSE lets the event go on to the other window-state handlers.
  return FALSE;
}

bool is_full_screen(GtkWindow* window) {
  // Data never set reads as null, which counts as not full screen.
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kFullScreenKey)) != 0;
}

}  // namespace

void track_full_screen(GtkWindow* window) {
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

void set_window_actions(StandardMenuActions& actions, WindowLookup lookup) {
  actions.close_window = [lookup] {
    // The result is dropped, so a close that fails does nothing visible.
    if (auto* w = lookup()) (void)w->close();
  };
  actions.toggle_full_screen = [lookup] {
    auto* w = lookup();
    // The lookup may still give the object after GTK destroyed its window, so the widget pointer
    // is checked too.
    if (w == nullptr || w->gtk_window() == nullptr) return;
    if (is_full_screen(w->gtk_window())) {
      gtk_window_unfullscreen(w->gtk_window());
    } else {
      gtk_window_fullscreen(w->gtk_window());
    }
  };
  actions.edit = [lookup](const char* command) {
    auto* w = lookup();
    if (w != nullptr && w->web_view() != nullptr) {
      webkit_web_view_execute_editing_command(w->web_view(), command);
    }
  };
}

}  // namespace jorvel::gtk
