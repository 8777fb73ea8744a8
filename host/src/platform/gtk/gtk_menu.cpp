/*
 * Builds the window's standard menu bar (File, Edit, View, Help) with GTK. Every item calls one
 * shared StandardMenuActions through a heap-held std::function attached to its activate signal;
 * File and View items also get accelerators in the given group, while Edit items only display
 * their keys.
 */
#include "platform/gtk/gtk_menu.hpp"

#include <memory>

namespace jorvel::platform {

namespace {

using Action = std::function<void()>;

// Signal callback: the user data is the Action that add_item allocated for this item.
void run_action(GtkMenuItem* /*item*/, gpointer action) { (*static_cast<Action*>(action))(); }

// Destroy notifier of the connection, run when the handler goes away with its item, so each Action
// is freed exactly once.
void free_action(gpointer action, GClosure* /*closure*/) { delete static_cast<Action*>(action); }

// The underscore in a label marks its mnemonic; each item is appended at the end, so call order is
// menu order.
GtkWidget* add_item(GtkWidget* menu, const char* label, Action action) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect_data(item, "activate", G_CALLBACK(run_action), new Action(std::move(action)),
                        free_action, GConnectFlags{});
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// Binds the key in the group, so it works while the group is attached to a window, and shows it in
// the item's label.
void bind_key(GtkWidget* item, GtkAccelGroup* group, guint key, GdkModifierType mods) {
  gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

// Only displays the shortcut in the label; no accelerator is added, so the key press is not taken
// by the menu.
void show_key(GtkWidget* item, guint key, GdkModifierType mods) {
  if (auto* label = gtk_bin_get_child(GTK_BIN(item)); GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }
}

GtkWidget* add_menu(GtkWidget* bar, const char* label) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

}  // namespace

GtkWidget* build_standard_menu_bar(GtkAccelGroup* accel_group, StandardMenuActions actions) {
  // One copy of the actions shared by every item's closure, kept alive until the last item's
  // Action is freed.
  auto shared = std::make_shared<StandardMenuActions>(std::move(actions));
  constexpr auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const auto none = static_cast<GdkModifierType>(0);

  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* file = add_menu(bar, "_File");
  bind_key(add_item(file, "_Close Window", [shared] { shared->close_window(); }), accel_group,
           GDK_KEY_w, ctrl);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
  bind_key(add_item(file, "_Quit", [shared] { shared->quit(); }), accel_group, GDK_KEY_q, ctrl);

  GtkWidget* edit = add_menu(bar, "_Edit");
  struct EditItem {
    const char* label;
    const char* command;
    guint key;
    GdkModifierType mods;
  };
  const EditItem edit_items[] = {
      {"_Undo", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, ctrl},
      {"_Redo", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z, ctrl_shift},
      {nullptr, nullptr, 0, none},
      {"Cu_t", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, ctrl},
      {"_Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, ctrl},
      {"_Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, ctrl},
      {nullptr, nullptr, 0, none},
      {"Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, ctrl},
  };
  for (const auto& e : edit_items) {
    // An entry with no label stands for a separator.
    if (e.label == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
      continue;
    }
    const char* command = e.command;
    show_key(add_item(edit, e.label, [shared, command] { shared->edit(command); }), e.key, e.mods);
  }

  GtkWidget* view = add_menu(bar, "_View");
  bind_key(add_item(view, "_Full Screen", [shared] { shared->toggle_full_screen(); }),
           accel_group, GDK_KEY_F11, none);

  GtkWidget* help = add_menu(bar, "_Help");
  add_item(help, "_About", [shared] { shared->about(); });

  return bar;
}

}  // namespace jorvel::platform
