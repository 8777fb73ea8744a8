// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) on the session bus, with its
// menu served by libdbusmenu. The host draws the icon and the menu; we answer its calls.

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "gtk/tray/gtk_tray_internal.hpp"
#include "linux/tray_pixmap.hpp"

namespace jorvel::gtk::tray_detail {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kRegisterTimeoutMs = 5000;
constexpr guint kMenuAskIntervalMs = 10;
constexpr int kMenuAsksMax = 500;
constexpr guint32 kNameFlagDoNotQueue = 4;
constexpr guint32 kNameReplyPrimaryOwner = 1;

constexpr const char* kItemInterfaceXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::atomic<unsigned> next_item_number{1};

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// dbusmenu reads one underscore as the mark of an access key; a doubled one is shown as it is.
std::string escape_dbusmenu_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class SniTray final : public platform::TrayIcon {
 public:
  SniTray(std::shared_ptr<TrayShared> shared, GDBusConnection* bus)
      : shared_(std::move(shared)), bus_(retain(bus)) {}

  ~SniTray() override {
    if (register_source_ != 0) g_source_remove(register_source_);
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (registration_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
    for (auto& item : menu_items_) g_signal_handlers_disconnect_by_data(item.get(), shared_.get());
    if (gtk_menu_) disconnect_gtk_menu(gtk_menu_.get(), *shared_);
    if (!bus_name_.empty()) {
      g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", bus_name_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
  }

  Result<void> start() {
    auto pixmap = linux::argb32_big_endian(shared_->spec.icon);
    if (!pixmap) return Error{pixmap.error()};
    pixmap_ = std::move(*pixmap);

    build_menu();

    GError* raw_error = nullptr;
    node_info_.reset(g_dbus_node_info_new_for_xml(kItemInterfaceXml, &raw_error));
    if (!node_info_) return take_error(raw_error, "tray icon interface");
    static const GDBusInterfaceVTable vtable = {
        &SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
    registration_id_ = g_dbus_connection_register_object(
        bus_.get(), kItemPath, node_info_->interfaces[0], &vtable, this, nullptr, &raw_error);
    if (registration_id_ == 0) return take_error(raw_error, "tray icon object");

    if (auto named = request_bus_name(); !named) return named;
    if (auto owner = watcher_owner(); !owner) {
      return Error{owner.error()};
    } else {
      watcher_owner_ = std::move(*owner);
    }

    // libdbusmenu exports the menu only once its own lookup of the bus has come back, on a GIO
    // worker thread and then the main loop, in no fixed order with anything of ours. A host asks
    // for the menu as soon as the watcher announces us, so we register only when our own call to
    // the menu has been answered.
    cancellable_.reset(g_cancellable_new());
    ask_for_menu();
    // A panel that restarts brings a new watcher, which knows nothing of us until we register
    // again.
    watch_id_ =
        g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &SniTray::on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

 private:
  static Error take_error(GError* raw_error, const char* what) {
    GErrorPtr error(raw_error);
    return Error{std::string(what) + ": " + (error ? error->message : "unknown failure")};
  }

  // The watcher's unique name, so that a new watcher can be told from the one we registered with.
  Result<std::string> watcher_owner() {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, &raw_error);
    if (reply == nullptr) return take_error(raw_error, "tray icon watcher");
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }

  Result<void> request_bus_name() {
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                       std::to_string(next_item_number++);
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kNameFlagDoNotQueue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, &raw_error);
    if (reply == nullptr) return take_error(raw_error, "tray icon bus name");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != kNameReplyPrimaryOwner) return Error{"tray icon bus name " + name + " is taken"};
    bus_name_ = std::move(name);
    return {};
  }

  void build_menu() {
    menu_server_.reset(dbusmenu_server_new(kMenuPath));
    GObjectPtr<DbusmenuMenuitem> root(dbusmenu_menuitem_new());
    for (const auto& spec_item : shared_->spec.menu.items) {
      GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                     escape_dbusmenu_label(spec_item.label).c_str());
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                          spec_item.enabled ? TRUE : FALSE);
      g_object_set_data_full(G_OBJECT(item.get()), "jorvel-menu-item-id",
                             g_strdup(spec_item.id.c_str()), &g_free);
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&SniTray::on_menu_item_activated), shared_.get());
      dbusmenu_menuitem_child_append(root.get(), item.get());
      menu_items_.push_back(std::move(item));
    }
    dbusmenu_server_set_root(menu_server_.get(), root.get());
  }

  // The time is the one the host sent with the item's Event: that of the user's click, or 0.
  static void on_menu_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer data) {
    const auto* id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(item), "jorvel-menu-item-id"));
    if (id != nullptr) static_cast<TrayShared*>(data)->report_menu(id, timestamp);
  }

  // Hosts show the exported menu themselves; one that asks us instead gets it where it says, in
  // screen coordinates. No input event of ours caused it, so the menu gets one made up to grab
  // the pointer with.
  void pop_up_menu(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    if (display == nullptr || root == nullptr) return;
    if (!gtk_menu_) gtk_menu_ = build_gtk_menu(*shared_);
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtk_menu_.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string name = method;
    gint32 x = 0;
    gint32 y = 0;
    if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the handlers may show a window or end the loop, and the host need not wait.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Hosts report a whole click; the program acts on the release, so it gets both halves. The
    // calls carry no time: the user clicked just now.
    if (name == "Activate") {
      self->shared_->report_full_click(platform::MouseButton::Left, x, y, 0);
      if (self->shared_->spec.menu_on_left_click) self->pop_up_menu(x, y);
    } else if (name == "SecondaryActivate") {
      self->shared_->report_full_click(platform::MouseButton::Middle, x, y, 0);
    } else if (name == "ContextMenu") {
      self->shared_->report_full_click(platform::MouseButton::Right, x, y, 0);
      self->pop_up_menu(x, y);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->shared_->id.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "Title" || name == "IconThemePath" || name == "IconName" ||
        name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "IconPixmap") return self->icon_pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->shared_->spec.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  GVariant* icon_pixmaps() const {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.data(), pixmap_.size(),
                                                sizeof(std::uint8_t));
    GVariant* pixmap =
        g_variant_new("(ii@ay)", shared_->spec.icon.width, shared_->spec.icon.height, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
  }

  void ask_for_menu() {
    g_dbus_connection_call(bus_.get(), g_dbus_connection_get_unique_name(bus_.get()), kMenuPath,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, cancellable_.get(),
                           &SniTray::on_menu_answered, this);
  }

  static void on_menu_answered(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error);
    GErrorPtr error(raw_error);
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // we are gone
    auto* self = static_cast<SniTray*>(data);
    if (reply != nullptr) {
      g_variant_unref(reply);
      self->menu_exported_ = true;
      self->register_with_watcher();
      return;
    }
    // Not exported yet: ask again shortly. Should it never come, an icon without its menu is
    // still better than none.
    if (++self->menu_asks_ >= kMenuAsksMax) {
      self->menu_exported_ = true;
      self->register_with_watcher();
      return;
    }
    self->register_source_ = g_timeout_add(kMenuAskIntervalMs, &SniTray::on_ask_again, self);
  }

  static gboolean on_ask_again(gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->register_source_ = 0;
    self->ask_for_menu();
    return G_SOURCE_REMOVE;
  }

  void register_with_watcher() {
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, cancellable_.get(),
                           &SniTray::on_registered, this);
  }

  static void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error);
    GErrorPtr error(raw_error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return;
    }
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // we are gone
    // The watcher turned us down: show the icon in an XEmbed tray instead, where there is one.
    auto* self = static_cast<SniTray*>(data);
    if (!self->fallback_) {
      auto fallback = create_status_icon_tray(self->shared_);
      if (fallback) self->fallback_ = std::move(*fallback);
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->watcher_owner_ == owner) return;
    self->watcher_owner_ = owner;
    // Before the menu is there, the first registration is still to come and reaches this one.
    if (self->menu_exported_) self->register_with_watcher();
  }

  std::shared_ptr<TrayShared> shared_;
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_info_;
  std::vector<std::uint8_t> pixmap_;
  GObjectPtr<DbusmenuServer> menu_server_;
  std::vector<GObjectPtr<DbusmenuMenuitem>> menu_items_;
  GObjectPtr<GtkWidget> gtk_menu_;
  std::string bus_name_;
  std::string watcher_owner_;
  GObjectPtr<GCancellable> cancellable_;
  std::unique_ptr<platform::TrayIcon> fallback_;
  guint registration_id_ = 0;
  guint register_source_ = 0;
  guint watch_id_ = 0;
  bool menu_exported_ = false;
  int menu_asks_ = 0;
};

}  // namespace

Result<std::unique_ptr<platform::TrayIcon>> create_sni_tray(std::shared_ptr<TrayShared> shared,
                                                  GDBusConnection* bus) {
  auto tray = std::make_unique<SniTray>(std::move(shared), bus);
  if (auto started = tray->start(); !started) return Error{started.error()};
  return std::unique_ptr<platform::TrayIcon>(std::move(tray));
}

}  // namespace jorvel::gtk::tray_detail
