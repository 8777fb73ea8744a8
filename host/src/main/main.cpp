// The program's entry: registers the services, the command handler and the hooks, builds the
// start-up context on a thread of its own, then builds the shell and runs its event loop.

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "main/command_handler.hpp"
#include "main/context.hpp"
#include "commands/dispatch_command.hpp"
#include "main/setup_app.hpp"
#include "gtk/desktop_notifier.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/gtk_folder_picker.hpp"
#include "gtk/gtk_window.hpp"
#include "gtk/session_application.hpp"
#include "gtk/user_activation.hpp"
#include "linux/xdg_autostart_login_item.hpp"
#include "runtime/thread_pool.hpp"
#include "platform/shell.hpp"

namespace {

using namespace jorvel;

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "jorvel-context";

// The running copy's application, once its start-up hook has run: a later start hands over to it.
platform::Application* running_app = nullptr;

void on_handed_over(GApplication* unique, gpointer /*data*/) {
  if (running_app == nullptr) return;
  // The later start is the user's request: the window comes forward as for a click made now, or
  // with the start-up id its launcher gave it.
  const gtk::ActivationScope by_user(
      gtk::UserActivation{0, gtk::handed_over_startup_id(unique)});
  show_main(*running_app);
}

// One copy per desktop session: the first start holds the application identifier on the session
// bus. A later start asks that copy to show and focus its window (with "--minimized" it asks
// nothing) and ends here with status 0, before it builds a window, a web view or a tray icon or
// renews start at login. Without a session bus every start runs on its own, as it must then.
gtk::GObjectPtr<GApplication> hold_session(const std::string& identifier,
                                                const std::vector<std::string>& args) {
  auto unique = gtk::adopt(gtk::new_session_application(identifier.c_str()));
  if (!unique) return nullptr;
  GError* raw_error = nullptr;
  if (!g_application_register(unique.get(), nullptr, &raw_error)) {
    gtk::GErrorPtr error(raw_error);
    return nullptr;
  }
  if (!g_application_get_is_remote(unique.get())) {
    g_signal_connect(unique.get(), "activate", G_CALLBACK(on_handed_over), nullptr);
    return unique;
  }
  if (!started_minimized(args)) g_application_activate(unique.get());
  // The request is sent without waiting for an answer; it must leave before the process does.
  if (GDBusConnection* bus = g_application_get_dbus_connection(unique.get())) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  unique.reset();
  std::exit(0);
}

// Gives the identifier back to the session bus before the process ends, so that a new start runs
// at once even when this process cannot end yet (a thread stuck in a mount that does not answer).
void release_session(gtk::GObjectPtr<GApplication> unique) {
  if (!unique) return;
  GDBusConnection* bus = g_application_get_dbus_connection(unique.get());
  const char* identifier = g_application_get_application_id(unique.get());
  if (bus == nullptr || identifier == nullptr) return;
  // Not waited for (the bus daemon answers it whatever else hangs), but flushed: it has left
  // before this returns.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ReleaseName", g_variant_new("(s)", identifier), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalStatus);
}

struct ContextJob {
  std::unique_ptr<const PageTable> pages;
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  auto built = build_context(std::move(job.pages));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    die("the generated context failed during creation");
  }
  job.context.emplace(std::move(built).value());
  return nullptr;
}

// Runs build_context on a thread of its own with an explicit 8 MiB stack and waits for it.
AppContext make_context(std::unique_ptr<const PageTable> pages) {
  ContextJob job{std::move(pages), std::nullopt};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
      pthread_setname_np(thread, kContextThreadName);
      pthread_join(thread, nullptr);
    }
  }
  if (rc != 0) die("unable to create thread with 8MiB stack: " + os_error_text(rc));
  if (!job.context) die("the generated context failed during creation");
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::vector<std::string> start_args = args;

  platform::ShellBuilder builder;
  builder.arguments(std::move(args));
  builder.runtime([](platform::Application&, const AppContext&)
                      -> Result<std::unique_ptr<platform::Runtime>> {
    return std::unique_ptr<platform::Runtime>(std::make_unique<runtime::ThreadPool>());
  });

  builder.register_folder_picker(
      [](platform::Application& app,
         const AppContext&) -> Result<std::unique_ptr<platform::FolderPicker>> {
        // The picker belongs to the main window, looked up when it opens.
        auto parent = [&app]() -> GtkWindow* {
          auto* window = dynamic_cast<gtk::GtkShellWindow*>(app.get_window(kMainWindowLabel));
          return window != nullptr ? window->gtk_window() : nullptr;
        };
        return std::unique_ptr<platform::FolderPicker>(
            std::make_unique<gtk::GtkFolderPicker>(parent));
      });
  builder.register_notifier(
      [](platform::Application&, const AppContext&)
          -> Result<std::unique_ptr<platform::Notifier>> {
        return std::unique_ptr<platform::Notifier>(std::make_unique<gtk::DesktopNotifier>());
      });
  builder.register_login_item(
      [](platform::Application&, const AppContext& context)
          -> Result<std::unique_ptr<platform::LoginItem>> {
        return std::unique_ptr<platform::LoginItem>(std::make_unique<linux::XdgAutostartLoginItem>(
            context.config.app.product_name, std::string(kIdentifier) + ".desktop",
            std::vector<std::string>{std::string(kMinimizedFlag)}));
      });
  builder.command_handler(handle_page_call);
  builder.add_window_event_listener(handle_window_event);
  builder.setup([](platform::Application& app) {
    running_app = &app;
    return setup_app(app);
  });

  auto context = make_context(std::make_unique<const PageTable>(embedded_page_table()));
  auto unique = hold_session(context.config.app.identifier, start_args);

  auto shell = platform::build_shell(std::move(builder), std::move(context));
  if (!shell) die(std::string("error while running ") + kProductName + ": " + shell.error());
  // The shell has taken its window and tray icon off the screen when its loop ended.
  const int status = shell.value()->run([](platform::Application&, platform::RunEvent) {});
  release_session(std::move(unique));
  if (commands::commands_in_progress()) {
    // A page command may be stuck in a file system that no longer answers (a hung network
    // mount). Quitting must not wait for it, nor let it finish into a shell that is being torn
    // down: the process ends here. The store answers only after its files are whole on disk, so
    // nothing half-done is lost that a crash at the same moment would not lose too. A thread
    // stuck in the kernel can keep the process after this call; with its window, tray icon and
    // name gone, nothing of it shows.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
