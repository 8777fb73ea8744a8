#pragma once
// The start-up hook and the handlers of the window, the tray icon and its menu.

#include <string_view>

#include "base/result.hpp"
#include "platform/application.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace jorvel {

inline constexpr std::string_view kMinimizedFlag = "--minimized";
inline constexpr const char* kTrayMenuId = "tray_menu";
inline constexpr const char* kShowItemId = "show";
inline constexpr const char* kQuitItemId = "quit";
inline constexpr const char* kShowItemLabel = "表示";
inline constexpr const char* kQuitItemLabel = "終了";

// Runs once when the event loop is ready: hides the window when started with "--minimized",
// switches start at login on, builds the tray icon with its menu.
Result<void> setup_app(platform::Application& app);

// A close request hides the window instead of closing it.
void handle_window_event(platform::Window& window, platform::WindowEvent& event);

void handle_tray_menu(platform::Application& app, const platform::MenuEvent& event);

// Releasing the left button on the tray icon shows the window.
void handle_tray_click(platform::Application& app, const platform::TrayIconEvent& event);

void show_main(platform::Application& app);

}  // namespace jorvel
