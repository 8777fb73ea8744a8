/*
 * Implements the GTK backend of the shell and application interfaces. build_shell initialises GTK
 * and constructs a GtkShell, whose build creates the runtime, the shared web context with the page
 * scheme, and the registered services. run queues ready at high priority and then enters gtk_main.
 * ready creates each configured window, with a bridge that routes page calls to route_page_call,
 * then reports Ready and runs the setup hook. exit ends the loop with a status; after the loop,
 * run reports Exit, hides the windows, drops the tray icon and flushes the session bus.
 */
#include "gtk/gtk_shell.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>

#include "gtk/glib_ptr.hpp"
#include "gtk/gtk_app_actions.hpp"
#include "gtk/gtk_automation.hpp"
#include "gtk/gtk_bridge.hpp"
#include "gtk/gtk_menu.hpp"
#include "gtk/gtk_page_scheme.hpp"
#include "gtk/gtk_webview_policy.hpp"
#include "gtk/gtk_window.hpp"
#include "gtk/gtk_window_actions.hpp"
#include "gtk/tray/gtk_tray.hpp"
#include "page_services/route_page_call.hpp"
#include "platform/shell.hpp"

namespace jorvel::gtk {

// The per-user data directory, then the package name, then "webview"; for package "app", for
// example, ".../app/webview".
std::string web_data_dir(const std::string& package_name) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), package_name.c_str(), "webview", nullptr));
  return path.get();
}

namespace {

// Status returned from run when creating a window or running the setup hook fails.
constexpr int kSetupFailureStatus = 101;

// The running web-view engine's version, as the application service reports the shell's.
std::string engine_version() {
  // Built from the running library's major, minor and micro numbers, joined with dots.
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// bench/startup_bench.sh times the start-up to the page's load with JORVEL_REPORT_LOAD=1.
void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
  // Reports only a finished load, and only when the variable is exactly "1".
  if (event == WEBKIT_LOAD_FINISHED && g_strcmp0(g_getenv("JORVEL_REPORT_LOAD"), "1") == 0) {
    std::fputs("page loaded\n", stderr);
  }
}

// has_alpha TRUE, 8 bits per sample, rowstride width*4 for RGBA. With no destroy function, the
// image must outlive the pixbuf; here it lives in context_.
GObjectPtr<GdkPixbuf> pixbuf_of(const platform::Image& image) {
  // References the constant pixels in place; nothing frees them.
  return adopt(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                        image.width, image.height, image.width * 4, nullptr,
                                        nullptr));
}

class GtkShell final : public platform::Shell, public platform::Application {
 public:
  GtkShell(platform::ShellBuilder builder, platform::AppContext context, std::vector<std::string> args)
      : builder_(std::move(builder)), context_(std::move(context)), args_(std::move(args)) {}

  // Empties these inside the destructor body while every other member is still alive: first the
  // tray, then the windows, then the bridges, which disconnect their message handlers.
  ~GtkShell() override {
    tray_.reset();
    windows_.clear();
    bridges_.clear();
  }

  // Each step returns its error at once. The page table is checked first because service_context
  // reads it.
  Result<void> build() {
    if (!context_.pages) return Error{"the start-up context has no page table"};
    services_ = service_context();
    if (!builder_.runtime_) return Error{"no asynchronous runtime was given"};
    auto runtime = builder_.runtime_(*this, context_);
    if (!runtime) return Error{runtime.error()};
    runtime_ = std::move(runtime).value();

    const std::string data_dir = web_data_dir(context_.package.package_name);
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(),
                                        context_.package.package_name.c_str(), "webview", nullptr));
    // Persistent unless a window asks for private browsing: the page keeps its preferences and
    // folders in local storage, which must survive restarts.
    bool private_browsing = false;
    // One window asking for private browsing makes the single shared context ephemeral for every
    // window.
    for (const auto& w : context_.config.windows) private_browsing |= w.private_browsing;
    auto manager =
        private_browsing
            ? adopt(webkit_website_data_manager_new_ephemeral())
            : adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                    "base-cache-directory", cache_dir.get(),
                                                    nullptr));
    // One web context serves all windows, so they share storage and the page scheme.
    web_context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_page_scheme(web_context_.get(), *context_.pages);
    refuse_downloads(web_context_.get());

    accel_group_ = adopt(gtk_accel_group_new());

    // Registered services, in the order the entry routine gave them.
    if (builder_.folder_picker_) {
      auto picker = builder_.folder_picker_(*this, context_);
      if (!picker) return Error{picker.error()};
      folder_picker_ = std::move(picker).value();
    }
    if (builder_.notifier_) {
      auto notifier = builder_.notifier_(*this, context_);
      if (!notifier) return Error{notifier.error()};
      notifier_ = std::move(notifier).value();
    }
    if (builder_.login_item_) {
      auto login = builder_.login_item_(*this, context_);
      if (!login) return Error{login.error()};
      login_item_ = std::move(login).value();
    }
    // A folder picker and a notifier are required, because their accessors dereference without
    // checks; the login item may stay null.
    if (!folder_picker_) return Error{"no folder-picker service was registered"};
    if (!notifier_) return Error{"no notification service was registered"};
    return {};
  }

  // What the shell's service commands are checked against and report. Its texts point into
  // context_ and engine_version_, which live as long as the shell.
  page_services::ServiceContext service_context() {
    // Stored in the member first, because the ShellInfo built below refers to it.
    engine_version_ = engine_version();
    const auto& app = context_.config.app;
    const platform::PageSource* pages = context_.pages.get();
    return page_services::ServiceContext{
        context_.permissions,
        page_services::ShellInfo{app.product_name, app.version, app.identifier, engine_version_},
        page_services::LocalSite{kPageScheme, kPageHost, [pages](std::string_view path) {
                    const auto page = pages->load(path);
                    return page.ok() && page->has_value();
                  }}};
  }

  int run(platform::RunEventHandler on_run_event) override {
    on_run_event_ = std::move(on_run_event);
    // The idle source runs ready once the loop starts, ahead of default-priority events. Inside
    // the loop, gtk_main_level() is positive, so exit, called by fail_setup, can quit it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    if (on_run_event_) on_run_event_(*this, platform::RunEvent::Exit);
    // The process may outlive the loop for a while (a command stuck in a mount that does not
    // answer keeps it): its windows and tray icon leave the screen now, not when it ends.
    withdraw_windows();
    tray_.reset();
    flush_session_bus();
    // The status that exit recorded, or 0.
    return exit_status_;
  }

  // Application
  platform::Notifier& notifier() override { return *notifier_; }
  // Never null after a successful build, which refuses to finish without a picker and a notifier.
  platform::FolderPicker& folder_picker() override { return *folder_picker_; }
  platform::Runtime& runtime() override { return *runtime_; }
  // Returns a copy.
  std::vector<std::string> args() const override { return args_; }
  platform::Window* get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  platform::LoginItem* login_item() override { return login_item_.get(); }
  std::optional<platform::Image> default_window_icon() const override { return context_.window_icon; }
  // A new tray replaces the one held before.
  Result<void> build_tray(platform::TraySpec spec) override {
    auto tray = create_tray_icon(std::move(spec), *this);
    if (!tray) return Error{tray.error()};
    tray_ = std::move(tray).value();
    return {};
  }
  bool tray_host_present() const override { return desktop_has_tray_host(); }
  // Outside a running loop only the status is recorded.
  void exit(int status) override {
    exit_status_ = status;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  // Stops at the first window that fails; the rest are not created, and neither Ready nor the
  // setup hook runs.
  void ready() {
    for (const auto& definition : context_.config.windows) {
      auto created = create_window(definition);
      if (!created) {
        fail_setup(created.error());
        return;
      }
    }
    if (on_run_event_) on_run_event_(*this, platform::RunEvent::Ready);
    if (builder_.setup_) {
      auto outcome = builder_.setup_(*this);
      // A failing hook's error gets a prefix and ends the loop with status 101.
      if (!outcome) fail_setup("error encountered during setup hook: " + outcome.error());
    }
  }

  // The loop may end inside a D-Bus call (終了 chosen through the tray's menu); its reply, and the
  // tray's going away, must reach the bus before the process exits.
  void withdraw_windows() {
    // Hides each window but keeps its objects.
    for (auto& [label, window] : windows_) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
    // No loop runs any more to send the unmapping to the display server.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  }

  static void flush_session_bus() {
    GError* raw = nullptr;
    // g_bus_get_sync returns a new reference to the shared session connection, and flushing sends
    // the messages still queued on it.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }

  // Logs the cause, then ends the loop with kSetupFailureStatus.
  void fail_setup(const std::string& cause) {
    std::fprintf(stderr, "Failed to setup app: %s\n", cause.c_str());
    exit(kSetupFailureStatus);
  }

  Result<void> create_window(const platform::WindowDefinition& def) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, def.title.c_str());
    gtk_window_set_resizable(window, def.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, def.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(window, def.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(window, def.always_on_top ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, def.focusable ? TRUE : FALSE);
    if (context_.window_icon) {
      // Rebuilt for each window and kept in a member, because standard_actions hands the same
      // pixbuf to the about action.
      icon_pixbuf_ = pixbuf_of(*context_.window_icon);
      gtk_window_set_icon(window, icon_pixbuf_.get());
    }

    // Owned here until the view takes its own reference; the unref below drops this one.
    auto* content = WEBKIT_USER_CONTENT_MANAGER(webkit_user_content_manager_new());
    const std::string label = def.label;
    // The sink captures `this` and sends every call to route_page_call with the shell's services
    // and command handler.
    auto bridge = GtkBridge::attach(content, label, context_.service_scripts,
                                    [this](platform::PageCall& call) {
                                      page_services::route_page_call(*this, services_,
                                                      builder_.command_handler_, call);
                                    });
    if (!bridge) {
      // On failure both the manager and the unshown window are released.
      g_object_unref(content);
      gtk_widget_destroy(GTK_WIDGET(window));
      return Error{bridge.error()};
    }

    auto* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-developer-extras", def.devtools ? TRUE : FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "enable-write-console-messages-to-stdout",
        FALSE,
        // A small page of flat boxes gains nothing from GPU compositing, and where GL is software
        // (no GPU, virtual machines) its buffers cost the web process about 100 MiB and a tenth of
        // the start-up (bench/startup_bench.sh).
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // automation_requested reads the command-line arguments; is-controlled-by-automation has to be
    // set when the view is constructed.
    const bool automated = automation_requested(args_);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The view holds its own references to the settings and the manager, so these can go.
    g_object_unref(settings);
    g_object_unref(content);
    // From here on, page calls report the view's address.
    bridge.value()->set_view(view);
    apply_web_view_policy(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    int menu_height = 0;
    if (builder_.standard_menu_) {
      // Every window with a menu shares the one accelerator group.
      gtk_window_add_accel_group(window, accel_group_.get());
      GtkWidget* bar = build_standard_menu_bar(accel_group_.get(), standard_actions(label));
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
      gtk_widget_show_all(bar);
      // The bar's natural height, measured after it is shown. For example, a height of 600 and a
      // 28-pixel bar give a default height of 628.
      gtk_widget_get_preferred_height(bar, nullptr, &menu_height);
    }
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    // The definition's size is the page's area; the menu bar comes on top of it.
    gtk_window_set_default_size(window, static_cast<int>(def.width),
                                static_cast<int>(def.height) + menu_height);

    // The handler decides whether the close request goes ahead.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    track_full_screen(window);
    // The label lives on the GtkWindow and is freed with it; on_delete_event reads it back.
    g_object_set_data_full(G_OBJECT(window), "jorvel-label", g_strdup(label.c_str()), g_free);

    // A second definition with the same label replaces the earlier entry in the map.
    windows_[label] = std::make_unique<GtkShellWindow>(label, window, view);
    bridges_.push_back(std::move(bridge).value());

    if (automated) {
      // Closing the automation session ends the loop with status 0.
      enable_automation(view,
                        AutomationIdentity{context_.package.package_name,
                                           static_cast<unsigned>(context_.package.version.major),
                                           static_cast<unsigned>(context_.package.version.minor),
                                           static_cast<unsigned>(context_.package.version.patch)},
                        [this] { exit(0); });
    }

    webkit_web_view_load_uri(view, page_url(def.page).c_str());
    if (def.fullscreen) gtk_window_fullscreen(window);
    if (def.maximized) gtk_window_maximize(window);
    // The contents are shown even for a hidden window, so it appears complete if it is shown
    // later.
    gtk_widget_show_all(box);
    if (def.visible) {
      gtk_widget_show(GTK_WIDGET(window));
      if (def.focused) gtk_window_present(window);
    }
    // Keyboard input goes to the page rather than to the menu bar.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
  }

  StandardMenuActions standard_actions(const std::string& label) {
    // Looks the window up by label at each call rather than holding a pointer, so an action finds
    // nothing once the window is no longer in the map.
    const WindowLookup lookup = [this, label]() -> GtkShellWindow* {
      auto it = windows_.find(label);
      return it == windows_.end() ? nullptr : it->second.get();
    };
    StandardMenuActions actions;
    set_app_actions(actions, *this,
                    AboutInfo{context_.package.name, context_.config.app.version,
                              icon_pixbuf_.get()},
                    lookup);
    set_window_actions(actions, lookup);
    return actions;
  }

  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* /*event*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "jorvel-label"));
    auto* window = label != nullptr ? shell->get_window(label) : nullptr;
    // An unknown window gets GTK's default handling, which closes it.
    if (window == nullptr) return FALSE;
    platform::WindowEvent event(platform::WindowEvent::Kind::CloseRequested);
    // Each listener sees the same event, and any of them may prevent the close; TRUE keeps the
    // window open.
    for (const auto& listener : shell->builder_.window_listeners_) listener(*shell, *window, event);
    return event.close_prevented() ? TRUE : FALSE;
  }

  platform::ShellBuilder builder_;
  platform::AppContext context_;
  std::string engine_version_;
  page_services::ServiceContext services_;
  std::vector<std::string> args_;
  std::unique_ptr<platform::Runtime> runtime_;
  std::unique_ptr<platform::FolderPicker> folder_picker_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<platform::LoginItem> login_item_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<GtkAccelGroup> accel_group_;
  GObjectPtr<GdkPixbuf> icon_pixbuf_;
  std::vector<std::unique_ptr<GtkBridge>> bridges_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows_;
  std::unique_ptr<platform::TrayIcon> tray_;
  platform::RunEventHandler on_run_event_;
  int exit_status_ = 0;
};

}  // namespace
}  // namespace jorvel::gtk

namespace jorvel::platform {

// The GTK backend of the shell builder: the one definition that the other layers link.
Result<std::unique_ptr<Shell>> build_shell(ShellBuilder builder, AppContext context) {
  // Names the windows' class (matched with the launcher's StartupWMClass) before GTK starts.
  g_set_prgname(context.package.package_name.c_str());
  // gtk_init_check fails when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    // Both variables unset or empty: the message names the missing variables rather than a
    // display.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      return Error{"cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
    }
    // Names DISPLAY when it is set, else WAYLAND_DISPLAY.
    return Error{std::string("cannot open the display ") +
                 (display != nullptr && *display != '\0' ? display : wayland)};
  }
  g_set_application_name(context.package.name.c_str());
  // Copied before `builder` is moved, since the order in which the constructor's arguments are
  // evaluated is unspecified.
  auto args = builder.args_;
  auto shell = std::make_unique<gtk::GtkShell>(std::move(builder), std::move(context), std::move(args));
  // A failed build destroys the shell before its error is returned.
  if (auto built = shell->build(); !built) return Error{built.error()};
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace jorvel::platform
