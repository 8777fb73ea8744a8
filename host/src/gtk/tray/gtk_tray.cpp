/*
 * Picks and builds the Linux tray icon and reports its clicks and menu choices. create_tray_icon
 * checks the icon and builds one TrayShared that every backend gets. It then asks the session
 * bus's StatusNotifierWatcher whether a host is registered: if so it tries the StatusNotifierItem.
 * Otherwise it makes the XEmbed icon and, when a bus is there, wraps it in a WatchingTray that
 * swaps it for a StatusNotifierItem once a host appears. TrayShared's report methods run the
 * spec's handlers inside an ActivationScope carrying the user's event time. desktop_has_tray_host
 * asks the same watcher question, then looks for an X11 tray selection owner.
 */
#include "gtk/tray/gtk_tray.hpp"

#include <gdk/gdkx.h>

#include <string>
#include <utility>

#include "gtk/tray/gtk_tray_internal.hpp"
#include "gtk/user_activation.hpp"
#include "linux/tray_pixmap.hpp"

namespace jorvel::gtk {

namespace tray_detail {

namespace {
constexpr const char* kMenuItemIdKey = "jorvel-menu-item-id";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Asked while a window is being closed: a watcher that does not answer by then counts as none.
constexpr int kWatcherCallTimeoutMs = 2000;

void on_gtk_menu_item_activate(GtkMenuItem* item, gpointer data) {
  // Items built by build_gtk_menu carry their id under kMenuItemIdKey; one without it is ignored.
  // gtk_get_current_event_time gives 0 when no event is being handled.
  const auto* id =
      static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kMenuItemIdKey));
  // Chosen with the pointer or the keyboard: GTK is handling that event now.
  if (id != nullptr) {
    static_cast<TrayShared*>(data)->report_menu(*id, gtk_get_current_event_time());
  }
}

void delete_string(gpointer data) { delete static_cast<std::string*>(data); }
}  // namespace

void TrayShared::report_click(platform::MouseButton button, platform::ButtonState state, double x, double y,
                              guint32 time) const {
  // With no tray handler, nothing is built or reported.
  if (!spec.on_tray_icon_event) return;
  // by_user lives to the end of the method, so the handler runs inside the scope with this
  // action's time.
  const ActivationScope by_user(UserActivation{time, {}});
  platform::TrayIconEvent event;
  event.kind = platform::TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = state;
  event.id = id;
  event.x = x;
  event.y = y;
  spec.on_tray_icon_event(app, event);
}

void TrayShared::report_full_click(platform::MouseButton button, double x, double y, guint32 time) const {
  report_click(button, platform::ButtonState::Down, x, y, time);
  report_click(button, platform::ButtonState::Up, x, y, time);
}

void TrayShared::report_menu(const std::string& item_id, guint32 time) const {
  if (!spec.on_menu_event) return;
  const ActivationScope by_user(UserActivation{time, {}});
  spec.on_menu_event(app, platform::MenuEvent{item_id});
}

GObjectPtr<GtkWidget> build_gtk_menu(TrayShared& shared) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& spec_item : shared.spec.menu.items) {
    // Labels are shown as they are: no mnemonic underscores.
    GtkWidget* item = gtk_menu_item_new_with_label(spec_item.label.c_str());
    gtk_widget_set_sensitive(item, spec_item.enabled ? TRUE : FALSE);
    // Each item owns a heap copy of its id, deleted by delete_string when the item is finalized.
    g_object_set_data_full(G_OBJECT(item), kMenuItemIdKey, new std::string(spec_item.id),
                           &delete_string);
    // &shared is the handler's data, which is what disconnect_gtk_menu matches to take the
    // handlers off again.
    g_signal_connect(item, "activate", G_CALLBACK(on_gtk_menu_item_activate), &shared);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  return GObjectPtr<GtkWidget>(menu);
}

void disconnect_gtk_menu(GtkWidget* menu, TrayShared& shared) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    // Removes every handler on this child whose data is &shared; the children stay in the menu,
    // and only the list itself is freed below.
    g_signal_handlers_disconnect_by_data(child->data, &shared);
  }
  g_list_free(children);
}

bool status_notifier_host_present(GDBusConnection* bus) {
  GError* raw_error = nullptr;
  // Reads the watcher's IsStatusNotifierHostRegistered property through
  // org.freedesktop.DBus.Properties.Get, blocking the calling thread for up to
  // kWatcherCallTimeoutMs.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kWatcherCallTimeoutMs, nullptr, &raw_error));
  // No watcher on the bus, or one that cannot say: no host either.
  GErrorPtr error(raw_error);
  if (!reply) return false;
  // The reply is a (v): child 0 is the variant, and its content must be a boolean that is true,
  // else no host counts.
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr registered(g_variant_get_variant(value.get()));
  return g_variant_is_of_type(registered.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(registered.get()) != FALSE;
}

namespace {

// The XEmbed icon until a panel's watcher with a host shows up, then the StatusNotifierItem. At
// login the program may well start before the panel does, and a panel may start its watcher
// before its host: a watcher alone shows no icon.
class WatchingTray final : public platform::TrayIcon {
 public:
  // this is the user data of both subscriptions and the name watch, with no destroy notify, so
  // they must be dropped before the object goes, which the destructor does through stop_watching.
  WatchingTray(std::shared_ptr<TrayShared> shared, GDBusConnection* bus,
               std::unique_ptr<platform::TrayIcon> xembed)
      : shared_(std::move(shared)), bus_(retain(bus)), current_(std::move(xembed)) {
    host_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_host_news, this, nullptr);
    // Some watchers announce their host only as a changed property.
    properties_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
        kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, &on_host_news, this, nullptr);
    // on_appeared also runs when the watcher already owns its name, so a host that registered
    // after create_tray_icon's check is still picked up.
    watch_id_ =
        g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &on_appeared, nullptr, this, nullptr);
  }
  ~WatchingTray() override { stop_watching(); }

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<WatchingTray*>(data)->move_if_hosted();
  }

  static void on_host_news(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant*, gpointer data) {
    static_cast<WatchingTray*>(data)->move_if_hosted();
  }

  void move_if_hosted() {
    // watch_id_ is 0 once the switch is done, so news arriving after it does nothing; with no
    // host, the XEmbed icon stays.
    if (watch_id_ == 0 || !status_notifier_host_present(bus_.get())) return;
    auto sni = create_sni_tray(shared_, bus_.get());
    if (!sni) return;  // keep the XEmbed icon
    // The StatusNotifierItem follows later watchers itself.
    current_ = std::move(*sni);
    stop_watching();
  }

  void stop_watching() {
    if (host_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signal_);
    if (properties_signal_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_.get(), properties_signal_);
    }
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    // Zeroed so the destructor's call after a switch unsubscribes nothing twice.
    host_signal_ = properties_signal_ = watch_id_ = 0;
  }

  std::shared_ptr<TrayShared> shared_;
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<platform::TrayIcon> current_;
  guint host_signal_ = 0;
  guint properties_signal_ = 0;
  guint watch_id_ = 0;
};

}  // namespace

}  // namespace tray_detail

bool desktop_has_tray_host() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  if (bus && tray_detail::status_notifier_host_present(bus.get())) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;  // no XEmbed on Wayland
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  // The tray selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  // A tray manager owns that selection; None means no XEmbed tray is running.
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
}

Result<std::unique_ptr<platform::TrayIcon>> create_tray_icon(platform::TraySpec spec, platform::Application& app) {
  using namespace tray_detail;
  // Only checks that the icon converts, so a bad icon fails before any bus or widget work; the
  // pixmap itself is dropped.
  if (auto pixmap = linux::argb32_big_endian(spec.icon); !pixmap) return Error{pixmap.error()};

  const char* program_name = g_get_prgname();
  // The id given to hosts is the program name, or "tray" when none is set.
  auto shared = std::make_shared<TrayShared>(
      TrayShared{std::move(spec), app, program_name != nullptr ? program_name : "tray"});

  // A StatusNotifierItem where a host collects them (KDE, GNOME with AppIndicator, most panels);
  // the XEmbed tray of older panels otherwise, or when registering fails.
  std::string sni_error;
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr bus_error(raw_error);
  // With a bus that cannot be reached or no host registered, the StatusNotifierItem is not tried
  // and sni_error stays empty.
  if (bus && status_notifier_host_present(bus.get())) {
    auto sni = create_sni_tray(shared, bus.get());
    if (sni) return sni;
    sni_error = sni.error();
  }
  auto xembed = create_status_icon_tray(shared);
  // Watching is set up only when a bus exists and no StatusNotifierItem failed to start; otherwise
  // the plain XEmbed icon is returned.
  if (xembed && bus && sni_error.empty()) {
    return std::unique_ptr<platform::TrayIcon>(
        std::make_unique<WatchingTray>(shared, bus.get(), std::move(*xembed)));
  }
  if (xembed) return xembed;
  if (sni_error.empty()) return Error{xembed.error()};
  // Both failures are joined, as in "sni reason; xembed reason".
  return Error{sni_error + "; " + xembed.error()};
}

}  // namespace jorvel::gtk
