#pragma once
// The running application as the start-up hook and the window and tray handlers see it. One
// backend per platform implements it (the GTK shell on Linux), plus a fake for tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/image.hpp"
#include "platform/login_item.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace jorvel::platform {

class Application : public AppHandle {
 public:
  // The process's command-line arguments in order, the program's path first, as raw bytes: an
  // argument need not be valid UTF-8.
  virtual std::vector<std::string> args() const = 0;
  // The window with that label, or null.
  virtual Window* get_window(std::string_view label) = 0;
  // The login-item service registered at start-up, or null when none was registered.
  virtual LoginItem* login_item() = 0;
  // The window icon of the start-up context, when it has one.
  virtual std::optional<Image> default_window_icon() const = 0;
  // Builds and shows the tray icon; the shell keeps it until the process ends.
  virtual Result<void> build_tray(TraySpec spec) = 0;
  // Whether the desktop has a tray host right now (a StatusNotifierItem watcher or an XEmbed
  // system tray), that is whether a tray icon can be seen at all.
  virtual bool tray_host_present() const = 0;
  // Ends the event loop; the process then exits with this status.
  virtual void exit(int status) = 0;
};

}  // namespace jorvel::platform
