#pragma once
// A shell without a display, for the handlers' tests: it records what the handlers ask of it
// (shows, hides, focuses, the tray it was to build, the exit status) and can be told to fail any
// of those operations.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"

namespace jorvel::platform {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<std::string> title() const override { return title_text; }
  Result<WindowSize> inner_size() const override { return size; }
  Result<WindowPosition> outer_position() const override { return position; }
  Result<bool> is_visible() const override { return visible; }
  Result<bool> is_focused() const override { return focused; }
  Result<void> set_size(WindowSize new_size) override;
  // Counts the request only: what becomes of it is the window-event listeners' business.
  Result<void> close() override;

  std::string title_text;
  WindowSize size{320, 480};
  WindowPosition position;
  int close_requests = 0;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool fail_show = false;
  bool fail_hide = false;
  bool fail_focus = false;
  // Every operation that changes the window, failed ones included, in order: "show", "hide",
  // "focus", "minimize", "set_size", "close".
  std::vector<std::string> calls;

 private:
  std::string label_;
};

class FakeLoginItem : public LoginItem {
 public:
  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  bool enabled = false;
  bool fail = false;
  int enable_calls = 0;
};

class FakeApplication : public Application {
 public:
  FakeApplication();
  ~FakeApplication() override;

  Notifier& notifier() override;
  FolderPicker& folder_picker() override;
  Runtime& runtime() override;

  std::vector<std::string> args() const override { return arguments; }
  Window* get_window(std::string_view label) override;
  LoginItem* login_item() override { return login_item_registered ? &login : nullptr; }
  std::optional<Image> default_window_icon() const override { return window_icon; }
  Result<void> build_tray(TraySpec spec) override;
  bool tray_host_present() const override { return tray_host; }
  void exit(int status) override { exit_statuses.push_back(status); }

  // Adds a window (shown) and returns it.
  FakeWindow& add_window(std::string label);

  std::vector<std::string> arguments{"/usr/bin/jorvel-hub"};
  std::vector<std::unique_ptr<FakeWindow>> windows;
  FakeLoginItem login;
  bool login_item_registered = true;
  std::optional<Image> window_icon;
  bool fail_build_tray = false;
  bool tray_host = true;  // whether the desktop has a tray host
  std::optional<TraySpec> tray;  // the description of the tray that was built
  std::vector<int> exit_statuses;

 private:
  struct Services;
  std::unique_ptr<Services> services_;
};

}  // namespace jorvel::platform
