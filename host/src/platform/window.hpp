#pragma once
// A native window as the program's handlers see it. Every operation may fail; the handlers
// ignore failures, but the backends report them so that tests can.

#include <string>

#include "base/result.hpp"

namespace jorvel::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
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
