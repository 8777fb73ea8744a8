#pragma once
// The tray (menu-bar) icon and its menu, in the event model the handlers are written against.

#include <functional>
#include <string>
#include <vector>

#include "platform/image.hpp"

namespace jorvel::platform {

class Application;

struct MenuItemSpec {
  std::string id;
  std::string label;
  bool enabled = true;
  std::string accelerator;  // empty: no keyboard shortcut
};

struct MenuSpec {
  std::string id;
  std::vector<MenuItemSpec> items;
};

struct MenuEvent {
  std::string id;  // the chosen item's id
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // meaningful for clicks only
  ButtonState state = ButtonState::Up;     // meaningful for clicks only
  std::string id;                          // the icon's identifier
  double x = 0;
  double y = 0;
};

// A tray icon that is showing; it goes away when this is destroyed.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

struct TraySpec {
  Image icon;
  bool icon_is_template = false;
  MenuSpec menu;
  bool menu_on_left_click = true;
  std::function<void(Application&, const MenuEvent&)> on_menu_event;
  std::function<void(Application&, const TrayIconEvent&)> on_tray_icon_event;
};

}  // namespace jorvel::platform
