#pragma once
// The standard application menu on Linux: a menu bar with 終了, ウインドウを閉じる, the editing
// commands, フルスクリーン and ジョルベルハブについて, with their usual shortcuts. Of the editing
// shortcuts only undo and redo (Ctrl+Z, Shift+Ctrl+Z, Ctrl+Y) are bound; the others are only
// shown: the web view handles Ctrl+C/V/X/A in the page's fields itself, and a bound accelerator
// would take the key away from it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace jorvel::gtk {

struct StandardMenuActions {
  std::function<void()> quit;
  std::function<void()> close_window;
  std::function<void()> toggle_full_screen;
  std::function<void()> about;
  // One of WebKit's editing commands (WEBKIT_EDITING_COMMAND_*).
  std::function<void(const char* command)> edit;
};

// The menu bar for one window; its shortcuts go into `accel_group`, which the caller adds to the
// window. The actions live as long as the menu bar.
GtkWidget* build_standard_menu_bar(GtkAccelGroup* accel_group, StandardMenuActions actions);

}  // namespace jorvel::gtk
