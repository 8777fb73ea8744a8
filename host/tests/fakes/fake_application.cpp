/*
 * Implements the display-less fake shell. Each FakeWindow operation appends its name to calls
 * before checking its fail flag, so failed calls are still recorded, and on success it updates the
 * public fields that tests read. FakeLoginItem and build_tray fail with a "fake: <what> refused"
 * error when their flag is set. The services that commands need come from a Services bundle held
 * behind a pointer: a notifier that accepts everything, a picker that always cancels, and a
 * runtime that runs each spawned task at once on the calling thread.
 */
#include "fakes/fake_application.hpp"

namespace jorvel::platform {

namespace {

Error refused(const char* what) { return Error{std::string("fake: ") + what + " refused"}; }

class NullNotifier : public Notifier {
 public:
  Result<void> show(std::string, std::string) override { return {}; }
};

class CancellingFolderPicker : public FolderPicker {
 public:
  // Completes synchronously with no path, before pick_folder returns.
  void pick_folder(Completion on_done) override { on_done(std::nullopt); }
};

class InlineRuntime : public Runtime {
 public:
  // Spawned work finishes before spawn returns, so tests using this fake need no waiting.
  void spawn(std::function<void()> task) override { task(); }
};

}  // namespace

Result<void> FakeWindow::show() {
  calls.emplace_back("show");
  if (fail_show) return refused("show");
  visible = true;
  return {};
}

Result<void> FakeWindow::minimize() {
  calls.emplace_back("minimize");
  minimized = true;
  return {};
}

Result<void> FakeWindow::hide() {
  calls.emplace_back("hide");
  if (fail_hide) return refused("hide");
  visible = false;
  // Hiding also drops focus, so is_focused reports false afterwards.
  focused = false;
  return {};
}

Result<void> FakeWindow::set_focus() {
  calls.emplace_back("focus");
  if (fail_focus) return refused("focus");
  focused = true;
  return {};
}

Result<void> FakeWindow::set_size(WindowSize new_size) {
  calls.emplace_back("set_size");
  size = new_size;
  return {};
}

Result<void> FakeWindow::close() {
  calls.emplace_back("close");
  ++close_requests;
  return {};
}

// enable_calls counts attempts, failed ones included; disable keeps no such count.
Result<void> FakeLoginItem::enable() {
  ++enable_calls;
  if (fail) return refused("enable");
  enabled = true;
  return {};
}

Result<void> FakeLoginItem::disable() {
  if (fail) return refused("disable");
  enabled = false;
  return {};
}

Result<bool> FakeLoginItem::is_enabled() {
  if (fail) return refused("is_enabled");
  return enabled;
}

// Completed here, so the header needs no knowledge of these unnamed-namespace types; the
// unique_ptr's destructor is defined below, where Services is complete.
struct FakeApplication::Services {
  NullNotifier notifier;
  CancellingFolderPicker picker;
  InlineRuntime runtime;
};

FakeApplication::FakeApplication() : services_(std::make_unique<Services>()) {}
FakeApplication::~FakeApplication() = default;

Notifier& FakeApplication::notifier() { return services_->notifier; }
FolderPicker& FakeApplication::folder_picker() { return services_->picker; }
Runtime& FakeApplication::runtime() { return services_->runtime; }

// Linear search by label: the first matching window wins, and null when none matches.
Window* FakeApplication::get_window(std::string_view label) {
  for (auto& w : windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Result<void> FakeApplication::build_tray(TraySpec spec) {
  if (fail_build_tray) return refused("build_tray");
  tray = std::move(spec);
  return {};
}

// The reference points at the heap-owned window, not the vector element, so it stays valid as
// windows grows.
FakeWindow& FakeApplication::add_window(std::string label) {
  windows.push_back(std::make_unique<FakeWindow>(std::move(label)));
  return *windows.back();
}

}  // namespace jorvel::platform
