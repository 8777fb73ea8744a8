#pragma once
// The Linux tray icon: a StatusNotifierItem on the session bus when a StatusNotifierWatcher with a
// registered host is there, else an XEmbed tray icon.

#include <memory>

#include "base/result.hpp"
#include "platform/application.hpp"
#include "platform/tray.hpp"

namespace jorvel::gtk {

// Builds and shows the tray icon on the GTK main thread. Events reach spec.on_tray_icon_event
// and spec.on_menu_event on the main thread, with `app`.
Result<std::unique_ptr<platform::TrayIcon>> create_tray_icon(platform::TraySpec spec, platform::Application& app);

// Whether the desktop has a tray host now: a StatusNotifierWatcher on the session bus that has a
// host registered, or, on X11, an XEmbed system tray (the owner of the _NET_SYSTEM_TRAY_S<screen>
// selection). Without one no tray icon can be seen, whatever create_tray_icon gave.
bool desktop_has_tray_host();

}  // namespace jorvel::gtk
