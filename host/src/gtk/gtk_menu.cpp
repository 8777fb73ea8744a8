/*
 * Builds a GTK3 menu bar with four menus: ファイル, 編集, 表示 and ヘルプ. Each item's "activate" signal runs
 * a heap-held std::function that is freed with the signal closure. Every callback shares one
 * StandardMenuActions. Shortcuts either go into the caller's accelerator group or are only written
 * into an item's label.
 */
#include "gtk/gtk_menu.hpp"

#include <memory>

namespace jorvel::gtk {

namespace {

using Action = std::function<void()>;

// The signal's user data is the Action that add_item allocated.
void run_action(GtkMenuItem* /*item*/, gpointer action) { (*static_cast<Action*>(action))(); }

// Destroy notify of the closure: the Action is deleted when the handler goes with its item.
void free_action(gpointer action, GClosure* /*closure*/) { delete static_cast<Action*>(action); }

// The label is a mnemonic label: an underscore in it would mark the access key.
GtkWidget* add_item(GtkWidget* menu, const char* label, Action action) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect_data(item, "activate", G_CALLBACK(run_action), new Action(std::move(action)),
                        free_action, GConnectFlags{});
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// GTK_ACCEL_VISIBLE makes the bound key appear in the item's label as well.
void bind_key(GtkWidget* item, GtkAccelGroup* group, guint key, GdkModifierType mods) {
  gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

// Writes the key into the label without binding it. The check guards against a child that is not
// an accel label.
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
  // Shared so that each item's lambda keeps the actions alive; they are freed when the last item's
  // closure is.
  auto shared = std::make_shared<StandardMenuActions>(std::move(actions));
  constexpr auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const auto none = static_cast<GdkModifierType>(0);

  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* file = add_menu(bar, "ファイル");
  bind_key(add_item(file, "ウインドウを閉じる", [shared] { shared->close_window(); }), accel_group,
           GDK_KEY_w, ctrl);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
  bind_key(add_item(file, "終了", [shared] { shared->quit(); }), accel_group, GDK_KEY_q, ctrl);

  GtkWidget* edit = add_menu(bar, "編集");
  // Undo and redo are bound: WebKitGTK leaves those keys unhandled in the page's fields. The
  // others only show the key the web view already handles itself; binding them would take the key
  // away from the page.
  struct EditItem {
    const char* label;
    const char* command;
    guint key;
    GdkModifierType mods;
    bool bound;
  };
  // Entries with a null label stand for separators.
  const EditItem edit_items[] = {
      {"取り消す", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, ctrl, true},
      {"やり直す", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z, ctrl_shift, true},
      {nullptr, nullptr, 0, none, false},
      {"切り取り", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, ctrl, false},
      {"コピー", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, ctrl, false},
      {"貼り付け", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, ctrl, false},
      {nullptr, nullptr, 0, none, false},
      {"すべてを選択", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, ctrl, false},
  };
  for (const auto& e : edit_items) {
    if (e.label == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
      continue;
    }
    // The WEBKIT_EDITING_COMMAND_* macros are string literals, so the captured pointer stays valid
    // after the loop.
    const char* command = e.command;
    GtkWidget* item = add_item(edit, e.label, [shared, command] { shared->edit(command); });
    if (!e.bound) {
      show_key(item, e.key, e.mods);
      continue;
    }
    bind_key(item, accel_group, e.key, e.mods);
    // The other common redo key, accepted but not shown.
    if (g_strcmp0(command, WEBKIT_EDITING_COMMAND_REDO) == 0) {
      // Empty flags: Ctrl+Y activates redo but is not written into the label.
      gtk_widget_add_accelerator(item, "activate", accel_group, GDK_KEY_y, ctrl, GtkAccelFlags{});
    }
  }

  GtkWidget* view = add_menu(bar, "表示");
  // F11 takes no modifier.
  bind_key(add_item(view, "フルスクリーン", [shared] { shared->toggle_full_screen(); }),
           accel_group, GDK_KEY_F11, none);

  GtkWidget* help = add_menu(bar, "ヘルプ");
  // The about item has no shortcut.
  add_item(help, "ジョルベルハブについて", [shared] { shared->about(); });

  return bar;
}

}  // namespace jorvel::gtk
