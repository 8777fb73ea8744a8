#pragma once
// What the two Linux tray backends share: the tray's description and the application the events
// go to, the event reporting, and a GTK menu for the cases where the program pops up the menu
// itself.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/application.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/tray/gtk_tray.hpp"
#include "platform/tray.hpp"

namespace jorvel::gtk::tray_detail {

// Lives as long as the tray icon; signal handlers get a plain pointer to it and are disconnected
// before it goes.
struct TrayShared {
  platform::TraySpec spec;
  platform::Application& app;
  std::string id;

  // `time` is the X server time of the user's action, or 0 when the host gave none (see
  // user_activation.hpp): a window the handlers bring forward is presented with it.
  void report_click(platform::MouseButton button, platform::ButtonState state, double x, double y, guint32 time) const;
  // A press followed by a release, for hosts that report a whole click at once.
  void report_full_click(platform::MouseButton button, double x, double y, guint32 time) const;
  void report_menu(const std::string& item_id, guint32 time) const;
};

// The tray menu as a GTK menu (a floating reference sunk into the result). Needs a display.
GObjectPtr<GtkWidget> build_gtk_menu(TrayShared& shared);
// Disconnects what build_gtk_menu connected.
void disconnect_gtk_menu(GtkWidget* menu, TrayShared& shared);

Result<std::unique_ptr<platform::TrayIcon>> create_sni_tray(std::shared_ptr<TrayShared> shared,
                                                  GDBusConnection* bus);
Result<std::unique_ptr<platform::TrayIcon>> create_status_icon_tray(std::shared_ptr<TrayShared> shared);

// Whether a StatusNotifierWatcher on `bus` says a host is registered with it: a watcher alone
// (a panel whose host has not started, or has ended) shows no item.
bool status_notifier_host_present(GDBusConnection* bus);

}  // namespace jorvel::gtk::tray_detail
