/*
 * Start-up hook and handlers built around the main window. setup_app puts the window away when
 * started with "--minimized", renews start at login, and builds the tray. In the tray, the Show
 * item and a left click both reach show_main, and Quit ends the event loop. A close request only
 * puts the window away, so closing the window leaves the program running.
 */
#include "main/setup_app.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "main/context.hpp"

namespace jorvel {

bool started_minimized(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == kMinimizedFlag; });
}

Result<void> setup_app(platform::Application& app) {
  if (started_minimized(app.args())) {
    if (auto* window = app.get_window(kMainWindowLabel)) put_away_window(app, *window);
  }

  auto* login = app.login_item();
  // A missing login-item service stops start-up, whereas a failing enable below does not.
  if (login == nullptr) return Error{"the login-item service is not registered"};
  // Renewed at every start so that a registration removed outside the program comes back; a
  // failure must not keep the program from starting.
  (void)login->enable();

  platform::TraySpec spec;
  spec.menu = platform::MenuSpec{kTrayMenuId,
                                 {platform::MenuItemSpec{kShowItemId, kShowItemLabel, true, ""},
                                  platform::MenuItemSpec{kQuitItemId, kQuitItemLabel, true, ""}}};
  auto icon = app.default_window_icon();
  // The tray icon reuses the default window icon, so without one the tray cannot be built and
  // start-up fails.
  if (!icon) return Error{"the start-up context has no window icon"};
  spec.icon = *icon;
  spec.icon_is_template = false;
  // A left click is left to handle_tray_click, which shows the window, instead of opening the
  // menu.
  spec.menu_on_left_click = false;
  spec.on_menu_event = handle_tray_menu;
  spec.on_tray_icon_event = handle_tray_click;
  return app.build_tray(std::move(spec));
}

void handle_window_event(platform::Application& app, platform::Window& window,
                         platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEvent::Kind::CloseRequested) return;
  put_away_window(app, window);
  // Keeps the shell from closing the window after it has been put away.
  event.prevent_close();
}

void put_away_window(platform::Application& app, platform::Window& window) {
  // Asked at each use: a panel may start or stop while the program runs.
  if (app.tray_host_present()) {
    (void)window.hide();
  } else {
    (void)window.minimize();
  }
}

void handle_tray_menu(platform::Application& app, const platform::MenuEvent& event) {
  if (event.id == kShowItemId) {
    show_main(app);
  } else if (event.id == kQuitItemId) {
    app.exit(0);
  }
}

void handle_tray_click(platform::Application& app, const platform::TrayIconEvent& event) {
  // Only the release of the left button counts, so the press and other buttons do nothing and one
  // click shows the window once.
  if (event.kind == platform::TrayIconEvent::Kind::Click &&
      event.button == platform::MouseButton::Left && event.state == platform::ButtonState::Up) {
    show_main(app);
  }
}

void show_main(platform::Application& app) {
  auto* window = app.get_window(kMainWindowLabel);
  // With no main window there is nothing to show, and the call quietly does nothing.
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace jorvel
