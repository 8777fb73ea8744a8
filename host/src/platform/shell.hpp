#pragma once
// The application shell as the entry routine uses it: a builder that records services, handlers
// and hooks (nothing acts yet), then a shell built from it and the start-up context, whose event
// loop runs until the program ends. Each platform implements build_shell in its own files
// (gtk_shell.cpp on Linux).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/application.hpp"
#include "platform/folder_picker.hpp"
#include "platform/login_item.hpp"
#include "platform/notifier.hpp"
#include "platform/responder.hpp"
#include "platform/runtime.hpp"
#include "platform/shell_context.hpp"
#include "platform/window.hpp"

namespace jorvel::platform {

// One call of the page through the bridge.
struct PageCall {
  std::string name;
  Json args;
  Responder responder;
  std::string window_label;  // the window whose page made the call
  std::string page_url;      // the calling page's address when the call was made
};

// Runs on the event-loop thread. It answers through the responder, now or later from any thread;
// a responder dropped unanswered rejects the page's call.
using CommandHandler = std::function<void(Application&, PageCall&)>;
using WindowEventListener = std::function<void(Application&, Window&, WindowEvent&)>;
using SetupHook = std::function<Result<void>(Application&)>;

// The GTK shell emits Ready and Exit. ExitRequested and Reopen (a click on the Dock icon) come from
// platforms whose shell asks before it ends or has a Dock; the Linux shell has neither.
enum class RunEvent { Ready, ExitRequested, Exit, Reopen };
using RunEventHandler = std::function<void(Application&, RunEvent)>;

// Services are made while the shell is built, once its core exists; a factory may use the
// application (for instance to find the window a dialog belongs to, at the time it opens).
template <class Service>
using ServiceFactory =
    std::function<Result<std::unique_ptr<Service>>(Application&, const AppContext&)>;

class ShellBuilder {
 public:
  // The platform's standard application menu is installed when the program gives no menu.
  // The process's command-line arguments, the program's path first, as raw bytes.
  ShellBuilder& arguments(std::vector<std::string> args) {
    args_ = std::move(args);
    return *this;
  }
  ShellBuilder& standard_menu(bool on) {
    standard_menu_ = on;
    return *this;
  }
  ShellBuilder& register_folder_picker(ServiceFactory<FolderPicker> factory) {
    folder_picker_ = std::move(factory);
    return *this;
  }
  ShellBuilder& register_notifier(ServiceFactory<Notifier> factory) {
    notifier_ = std::move(factory);
    return *this;
  }
  ShellBuilder& register_login_item(ServiceFactory<LoginItem> factory) {
    login_item_ = std::move(factory);
    return *this;
  }
  // The runtime is a core service of the shell: every shell has one.
  ShellBuilder& runtime(ServiceFactory<Runtime> factory) {
    runtime_ = std::move(factory);
    return *this;
  }
  ShellBuilder& command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  ShellBuilder& add_window_event_listener(WindowEventListener listener) {
    window_listeners_.push_back(std::move(listener));
    return *this;
  }
  ShellBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  std::vector<std::string> args_;
  bool standard_menu_ = true;
  ServiceFactory<FolderPicker> folder_picker_;
  ServiceFactory<Notifier> notifier_;
  ServiceFactory<LoginItem> login_item_;
  ServiceFactory<Runtime> runtime_;
  CommandHandler command_handler_;
  std::vector<WindowEventListener> window_listeners_;
  SetupHook setup_;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop; once it is ready the shell creates the windows of the context and calls
  // the setup hook. Returns the exit status the program asked for.
  virtual int run(RunEventHandler on_run_event) = 0;
};

// Builds the shell: its event loop, core services, standard menu and the registered services.
Result<std::unique_ptr<Shell>> build_shell(ShellBuilder builder, AppContext context);

// The text a page call gets when no handler is set or the handler cannot take it.
std::string no_handler_text(const std::string& name);

}  // namespace jorvel::platform
