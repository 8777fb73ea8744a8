#pragma once
// A native window as the program's handlers see it. Every operation may fail; the handlers
// ignore failures, but the backends report them so that tests can.

#include <string>

#include "base/result.hpp"

namespace jorvel::platform {

// Logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
};

// Logical pixels, from the top-left corner of the screen.
struct WindowPosition {
  int x = 0;
  int y = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  // Minimizes (iconifies) the window: it stays in the task bar, from where the user brings it
  // back. show() and set_focus() bring it back too.
  virtual Result<void> minimize() = 0;

  // Read and changed by the shell's window service for the page, within its permission tables.
  virtual Result<std::string> title() const = 0;
  // The content area, without the frame.
  virtual Result<WindowSize> inner_size() const = 0;
  // The frame's top-left corner.
  virtual Result<WindowPosition> outer_position() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  // Resizes the content area.
  virtual Result<void> set_size(WindowSize size) = 0;
  // Asks the window to close, as its close button does: the window-event listeners see a close
  // request and may refuse it.
  virtual Result<void> close() = 0;
};

// A window event as delivered to the window-event listener. Only a close request can be acted
// on: the listener may refuse it, and the window then stays.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Other };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

}  // namespace jorvel::platform
