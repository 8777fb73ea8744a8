#pragma once
// The application's actions in the menu bar: quit and about. They act on the application as a
// whole, whichever window's menu they are chosen from.

#include <gtk/gtk.h>

#include <string>

#include "platform/application.hpp"
#include "gtk/gtk_menu.hpp"
#include "gtk/gtk_window_actions.hpp"

namespace jorvel::gtk {

// What the about dialog shows; `icon` may be null, and the actions keep a reference to it.
struct AboutInfo {
  std::string name;
  std::string version;
  GdkPixbuf* icon = nullptr;
};

// Fills in the application actions (quit, about) of `actions`; the about dialog belongs to the
// window that `parent` gives.
void set_app_actions(StandardMenuActions& actions, platform::Application& app, AboutInfo about,
                     WindowLookup parent);

}  // namespace jorvel::gtk
