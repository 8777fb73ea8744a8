#pragma once
// The actions of one window in its menu bar: close, full screen and the web view's editing
// commands. Each looks its window up when chosen, so a menu that outlives its window does nothing.

#include <gtk/gtk.h>

#include <functional>

#include "gtk/gtk_menu.hpp"
#include "gtk/gtk_window.hpp"

namespace jorvel::gtk {

// Gives the window that the actions act on, or null when it no longer exists.
using WindowLookup = std::function<GtkShellWindow*()>;

// Keeps track of whether `window` is full screen, which the full-screen action toggles. Call once
// per window, before its menu is used.
void track_full_screen(GtkWindow* window);

// Fills in the window actions (close, full screen, editing commands) of `actions`.
void set_window_actions(StandardMenuActions& actions, WindowLookup lookup);

}  // namespace jorvel::gtk
