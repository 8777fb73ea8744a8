#pragma once
// The start-up hook and the handlers of the window, the tray icon and its menu.

#include <string>
#include <string_view>
#include <vector>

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

// Whether an argument is exactly "--minimized" (byte for byte: one that is not valid UTF-8 is
// simply another non-match).
bool started_minimized(const std::vector<std::string>& args);

// Runs once when the event loop is ready: puts the window away (put_away_window) when started
// with "--minimized", switches start at login on, builds the tray icon with its menu.
Result<void> setup_app(platform::Application& app);

// A close request puts the window away (put_away_window) instead of closing it.
void handle_window_event(platform::Application& app, platform::Window& window,
                         platform::WindowEvent& event);

// Hides the window where a tray host can show the tray icon that brings it back; without one a
// hidden window could never come back, so it is minimized instead and stays in the task bar.
void put_away_window(platform::Application& app, platform::Window& window);

void handle_tray_menu(platform::Application& app, const platform::MenuEvent& event);

// Releasing the left button on the tray icon shows the window.
void handle_tray_click(platform::Application& app, const platform::TrayIconEvent& event);

void show_main(platform::Application& app);

}  // namespace jorvel
