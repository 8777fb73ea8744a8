/*
 * Creates the tray icon and tells whether the desktop can show one. create_tray_icon first checks
 * that the icon converts to a pixmap, then builds one TrayShared holding the spec, the application
 * and the program name, and shares it with whichever tray it makes. A StatusNotifierItem is
 * preferred when the session bus has a watcher. Otherwise the XEmbed status icon is used, wrapped
 * in WatchingTray so that a watcher appearing later replaces it with a StatusNotifierItem.
 * TrayShared turns clicks and menu activations into the spec's callbacks, and menu items find
 * their way back to it through the id stored on each widget.
 */
#include "gtk/tray/gtk_tray.hpp"

#include <gdk/gdkx.h>

#include <string>
#include <utility>

#include "gtk/tray/gtk_tray_internal.hpp"
#include "linux/tray_pixmap.hpp"

namespace jorvel::platform {

namespace tray_detail {

namespace {
constexpr const char* kMenuItemIdKey = "jorvel-menu-item-id";
constexpr int kNameHasOwnerTimeoutMs = 2000;

// The id is read from the widget's object data; an item without it is ignored.
void on_gtk_menu_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* id =
      static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kMenuItemIdKey));
  if (id != nullptr) static_cast<TrayShared*>(data)->report_menu(*id);
}

// Destroy notifier for the heap string attached to each menu item, so the id is freed together
// with its widget.
void delete_string(gpointer data) { delete static_cast<std::string*>(data); }
}  // namespace

void TrayShared::report_click(MouseButton button, ButtonState state, double x, double y) const {
  if (!spec.on_tray_icon_event) return;
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = state;
  event.id = id;
  event.x = x;
  event.y = y;
  spec.on_tray_icon_event(app, event);
}

// Reports one click as a Down followed by an Up, both at the same x and y.
void TrayShared::report_full_click(MouseButton button, double x, double y) const {
  report_click(button, ButtonState::Down, x, y);
  report_click(button, ButtonState::Up, x, y);
}

void TrayShared::report_menu(const std::string& item_id) const {
  if (spec.on_menu_event) spec.on_menu_event(app, MenuEvent{item_id});
}

GObjectPtr<GtkWidget> build_gtk_menu(TrayShared& shared) {
  GtkWidget* menu = gtk_menu_new();
  // Sinks the floating reference, so the returned pointer holds the menu's only owned reference.
  g_object_ref_sink(menu);
  for (const auto& spec_item : shared.spec.menu.items) {
    // Labels are shown as they are: no mnemonic underscores.
    GtkWidget* item = gtk_menu_item_new_with_label(spec_item.label.c_str());
    gtk_widget_set_sensitive(item, spec_item.enabled ? TRUE : FALSE);
    // A heap copy of the id is tied to the item; GLib calls delete_string when the item is
    // destroyed or the key is replaced.
    g_object_set_data_full(G_OBJECT(item), kMenuItemIdKey, new std::string(spec_item.id),
                           &delete_string);
    // The handler keeps a raw pointer to shared, so the record must outlive the menu unless
    // disconnect_gtk_menu has run first.
    g_signal_connect(item, "activate", G_CALLBACK(on_gtk_menu_item_activate), &shared);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  return GObjectPtr<GtkWidget>(menu);
}

void disconnect_gtk_menu(GtkWidget* menu, TrayShared& shared) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    // Removes each handler on the item whose user data is this record, which includes the activate
    // handler connected in build_gtk_menu.
    g_signal_handlers_disconnect_by_data(child->data, &shared);
  }
  g_list_free(children);
}

bool status_notifier_watcher_present(GDBusConnection* bus) {
  GError* raw_error = nullptr;
  // Synchronous call to the bus daemon that waits at most 2000 ms; a failure or timeout leaves
  // reply null and counts as no watcher.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kNameHasOwnerTimeoutMs, nullptr, &raw_error);
  // The wrapper frees the error whether or not the call failed.
  GErrorPtr error(raw_error);
  if (reply == nullptr) return false;
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  return has_owner != FALSE;
}

namespace {

// The XEmbed icon until a panel's watcher shows up, then the StatusNotifierItem. At login the
// program may well start before the panel does.
class WatchingTray final : public TrayIcon {
 public:
  WatchingTray(std::shared_ptr<TrayShared> shared, GDBusConnection* bus,
               std::unique_ptr<TrayIcon> xembed)
      : shared_(std::move(shared)), bus_(retain(bus)), current_(std::move(xembed)) {
    // The callback receives this, so the destructor must remove the watch before the object goes
    // away.
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), "org.kde.StatusNotifierWatcher",
                                               G_BUS_NAME_WATCHER_FLAGS_NONE, &on_appeared, nullptr,
                                               this, nullptr);
  }
  ~WatchingTray() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  }

 private:
  static void on_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<WatchingTray*>(data);
    auto sni = create_sni_tray(self->shared_, bus);
    // The watch stays in place, so registration is tried again the next time the name appears.
    if (!sni) return;  // keep the XEmbed icon
    // The StatusNotifierItem follows later watchers itself.
    self->current_ = std::move(*sni);
    // Zeroing watch_id_ keeps the destructor from removing the same watch a second time.
    g_bus_unwatch_name(std::exchange(self->watch_id_, 0));
  }

  std::shared_ptr<TrayShared> shared_;
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<TrayIcon> current_;
  guint watch_id_ = 0;
};

}  // namespace

}  // namespace tray_detail

// Checks for a watcher on the session bus first, then on X11 for an owner of the tray selection of
// the default screen, for example "_NET_SYSTEM_TRAY_S0" on screen 0.
bool desktop_has_tray_host() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  // When connecting fails, bus stays null and only the X11 check decides.
  GErrorPtr bus_error(raw_error);
  if (bus && tray_detail::status_notifier_watcher_present(bus.get())) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;  // no XEmbed on Wayland
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TraySpec spec, Application& app) {
  using namespace tray_detail;
  // Returns the conversion's error before any tray or bus connection is made.
  if (auto pixmap = argb32_big_endian(spec.icon); !pixmap) return Error{pixmap.error()};

  const char* program_name = g_get_prgname();
  auto shared = std::make_shared<TrayShared>(
      TrayShared{std::move(spec), app, program_name != nullptr ? program_name : "tray"});

  // A StatusNotifierItem where a host collects them (KDE, GNOME with AppIndicator, most panels);
  // the XEmbed tray of older panels otherwise, or when registering fails.
  std::string sni_error;
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  if (bus && status_notifier_watcher_present(bus.get())) {
    auto sni = create_sni_tray(shared, bus.get());
    if (sni) return sni;
    // The error is kept so that, if XEmbed also fails, both texts are reported.
    sni_error = sni.error();
  }
  auto xembed = create_status_icon_tray(shared);
  // The watching wrapper is used only when no registration was tried. If registering failed while
  // a watcher was present, the plain XEmbed icon is returned with no retry.
  if (xembed && bus && sni_error.empty()) {
    return std::unique_ptr<TrayIcon>(
        std::make_unique<WatchingTray>(shared, bus.get(), std::move(*xembed)));
  }
  if (xembed) return xembed;
  if (sni_error.empty()) return Error{xembed.error()};
  return Error{sni_error + "; " + xembed.error()};
}

}  // namespace jorvel::platform
