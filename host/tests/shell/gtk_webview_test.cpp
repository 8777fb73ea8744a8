// The real GTK shell's web view on a display of its own, driven as a user would: downloads it
// must refuse, links it hands to the desktop, right-clicks on a field, a link and the page, and
// undo and redo from the keyboard.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_folder_picker.hpp"
#include "fakes/fake_notifier.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/gtk_webview_policy.hpp"
#include "gtk/gtk_window.hpp"
#include "runtime/thread_pool.hpp"
#include "platform/shell.hpp"
#include "probe_shell.hpp"
#include "test_support/main_loop.hpp"
#include "test_support/temp_dir.hpp"

namespace jorvel::gtk {

using platform::Application;
using platform::PageCall;
using platform::PageSource;
using platform::RunEvent;
namespace {

namespace fs = std::filesystem;
using probe::make;
using test_support::run_main_loop_until;

// The CSS gives the field, the link and the paragraph each a 200×30 box with a 20px margin, so
// right_click can aim at each element's middle. The empty div gives a spot with no element of its
// own. The link's target asks for another window.
constexpr const char* kPage = R"(<!doctype html>
<html lang="ja"><head><meta charset="utf-8"><title>probe</title>
<style>body{margin:0;font:16px sans-serif} #field,#link,#plain{display:block;margin:20px;
width:200px;height:30px}</style></head>
<body>
<input id="field" type="text">
<a id="link" href="report.txt" target="_blank" rel="noopener">report.txt</a>
<p id="plain">ただの文章</p>
<div id="space" style="height:100px"></div>
</body></html>)";

// What the page's download attempts would save; a user's file of that name must survive them.
constexpr const char* kDownloadName = "report.txt";
// The control bytes make the later comparison check binary content byte for byte, not just text.
constexpr const char* kUsersBytes = "the user's own report\n\x01\x02 not to be lost";

// Serves three paths. report.txt is text the view can show; report.bin is
// application/octet-stream, which it cannot; any other path gives an empty optional.
class ProbePages final : public PageSource {
 public:
  Result<std::optional<platform::Page>> load(std::string_view path) const override {
    if (path == "/index.html") return std::optional<platform::Page>(platform::Page{kPage, "text/html; charset=utf-8"});
    if (path == "/report.txt") return std::optional<platform::Page>(platform::Page{"downloaded", "text/plain"});
    if (path == "/report.bin") {
      // The literal is split so the hex escape ends after "\x7f"; otherwise the following
      // hex-digit letter would be read as part of the escape.
      return std::optional<platform::Page>(platform::Page{"\x7f" "ELF binary", "application/octet-stream"});
    }
    return std::optional<platform::Page>();
  }
};

// Runs the shell with the probe page and calls `steps` with the window's web view once the page
// has loaded; the run ends when `steps` returns.
void with_loaded_page(const std::function<void(GtkShellWindow&)>& steps) {
  platform::ShellBuilder builder;
  builder.arguments({"probe"});
  builder.runtime(make<platform::Runtime, runtime::ThreadPool>());
  builder.register_folder_picker(make<platform::FolderPicker, platform::FakeFolderPicker>());
  builder.register_notifier(make<platform::Notifier, platform::FakeNotifier>());
  // These tests call no commands, so every call is rejected.
  builder.command_handler([](Application&, PageCall& call) { call.responder.reject("no"); });
  builder.setup([&steps](Application& app) -> Result<void> {
    // The cast gives null if the window is absent or not the GTK shell's, and setup then fails
    // with an error.
    auto* window = dynamic_cast<GtkShellWindow*>(app.get_window("main"));
    if (window == nullptr) return Error{"no window main"};
    // Leaves the hook first: the steps run the loop themselves.
    auto* job = new std::function<void()>([&app, window, &steps] {
      WebKitWebView* view = window->web_view();
      // Runs a nested main loop inside the idle callback until loading ends, so steps see a loaded
      // page and can run the loop themselves.
      if (run_main_loop_until([view] { return !webkit_web_view_is_loading(view); },
                              "the probe page to load")) {
        steps(*window);
      } else {
        ADD_FAILURE() << "the probe page never loaded";
      }
      app.exit(0);
    });
    // Returning G_SOURCE_REMOVE makes the idle callback run once, after which GLib calls the
    // destroy notify.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return {};
  });
  auto context = probe::probe_context(std::make_unique<ProbePages>(), "jorvel-webview-probe");
  auto shell = platform::build_shell(std::move(builder), std::move(context));
  ASSERT_TRUE(shell.ok()) << shell.error();
  EXPECT_EQ(shell.value()->run([](Application&, RunEvent) {}), 0);
}

// Runs `script` in the page and gives its value as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  // The callback writes into this frame's pending through the user-data pointer. The function
  // waits below for done before returning its value.
  struct Pending {
    bool done = false;
    std::string value;
  } pending;
  // Length -1 means a NUL-terminated script; the nullptr arguments leave the world name, source
  // URI and cancellable unset.
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // The result is turned to text with jsc_value_to_string, for example a number 2 becomes
        // "2". The string is freed with g_free and the value unreferenced.
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          p->value = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          // A script error becomes text starting with "error: ", so a caller comparing with an
          // expected value shows the error in its failure output.
          p->value = std::string("error: ") + (error != nullptr ? error->message : "?");
          g_clear_error(&error);
        }
        p->done = true;
      },
      &pending);
  EXPECT_TRUE(run_main_loop_until([&pending] { return pending.done; }, "the page's script: " + script));
  return pending.value;
}

// A web server on the loopback interface that answers every request with a file to save, as a
// task's link to a web page might.
class DownloadServer {
 public:
  // A threaded service with at most two threads; each connection's "run" handler runs on one of
  // them.
  DownloadServer() : service_(g_threaded_socket_service_new(2)) {
    GError* error = nullptr;
    // The system picks a free port; url() always names the loopback host with it.
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_.get()), nullptr, &error);
    // GErrorPtr takes ownership of the error so it is freed; error_text gives its message, or "no
    // port" when there is none.
    GErrorPtr failed(error);
    EXPECT_FALSE(failed) << error_text(failed, "no port");
    // No user data: answer keeps no state and replies the same to every connection.
    g_signal_connect(service_.get(), "run", G_CALLBACK(&DownloadServer::answer), nullptr);
    g_socket_service_start(G_SOCKET_SERVICE(service_.get()));
  }
  ~DownloadServer() { g_socket_service_stop(G_SOCKET_SERVICE(service_.get())); }
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  // Joins the loopback host, the chosen port and the given name into an http URL.
  std::string url(const char* name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  // Runs on the service's own thread, where blocking is fine.
  static gboolean answer(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                         gpointer) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the headers; any body is ignored. A read of 0 (closed)
    // or below (error) ends the connection without a reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) return TRUE;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string body = "downloaded from the web";
    // An attachment named report.txt, the same name as the user's planted file. Content-Length
    // comes from the body: 23 bytes.
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"report.txt\"\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, reply.data(), reply.size(), nullptr, nullptr, nullptr);
    // Closes the connection after one reply, matching the Connection: close header. Returning TRUE
    // stops other handlers.
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  GObjectPtr<GSocketService> service_;
  guint16 port_ = 0;
};

std::string read_file(const fs::path& path) {
  // Binary mode keeps the planted control bytes intact; a file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `root`, with its content.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> found;
  std::error_code ignored;
  // The error_code overload makes an unreadable root give an empty map instead of throwing.
  // Entries are keyed by full path, so a moved file also counts as a change.
  for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
    if (entry.is_regular_file()) found[entry.path().string()] = read_file(entry.path());
  }
  return found;
}

class GtkWebViewTest : public ::testing::Test {
 protected:
  // Runs once per suite, before any test in it starts GLib or WebKit. HOME and the config folder
  // point into the temporary folder, so the XDG download folder resolves to its Downloads.
  static void SetUpTestSuite() {
    temp_.emplace("webview-test");
    root_ = temp_->path();
    home_ = root_ / "home";
    downloads_ = home_ / "Downloads";
    fs::create_directories(downloads_);
    fs::create_directories(root_ / "config");
    // Before GLib reads them: WebKit saves a download into the XDG download folder.
    std::ofstream(root_ / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  // Dropping the TempDir ends the suite's temporary folder.
  static void TearDownTestSuite() { temp_.reset(); }

  // Static because SetUpTestSuite and TearDownTestSuite are static; all tests of the suite share
  // these paths.
  static std::optional<test_support::TempDir> temp_;
  static fs::path root_;
  static fs::path home_;
  static fs::path downloads_;
};

std::optional<test_support::TempDir> GtkWebViewTest::temp_;
fs::path GtkWebViewTest::root_;
fs::path GtkWebViewTest::home_;
fs::path GtkWebViewTest::downloads_;

// WebKit's default destination replaces a file of the download's name: the view downloads
// nothing, however the download is started.
TEST_F(GtkWebViewTest, DownloadsAreRefusedAndTheUsersFilesSurvive) {
  // Plants both download names, holding the user's bytes, in the home folder and in Downloads, the
  // two places a download could land.
  for (const auto& folder : {home_, downloads_}) {
    std::ofstream(folder / kDownloadName, std::ios::binary) << kUsersBytes;
    std::ofstream(folder / "report.bin", std::ios::binary) << kUsersBytes;
  }
  // A snapshot of every file and its content under home, compared after all attempts.
  const auto before = files_under(home_);

  // started counts download-started signals and ended counts finished signals. completed holds the
  // destination of each download that finished without first failing.
  struct Attempts {
    int started = 0;
    int ended = 0;
    std::vector<std::string> completed;
  } attempts;
  DownloadServer server;
  with_loaded_page([&](GtkShellWindow& window) {
    WebKitWebView* view = window.web_view();
    WebKitWebContext* context = webkit_web_view_get_context(view);
    // Connected on the web context, which emits download-started for downloads from this view; it
    // is disconnected before the steps return.
    const gulong handler = g_signal_connect(
        context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
          auto* a = static_cast<Attempts*>(data);
          ++a->started;
          // WebKit emits failed before finished for a download that does not succeed. Marking the
          // object lets the finished handler tell a refusal from a save.
          g_signal_connect(download, "failed",
                           G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                             g_object_set_data(G_OBJECT(d), "failed", GINT_TO_POINTER(1));
                           }),
                           nullptr);
          // The same Attempts pointer passes through as user data, so both counters and the list
          // live in the test's frame.
          g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer seen) {
                             auto* s = static_cast<Attempts*>(seen);
                             ++s->ended;
                             const char* to = webkit_download_get_destination(d);
                             if (g_object_get_data(G_OBJECT(d), "failed") == nullptr) {
                               s->completed.emplace_back(to != nullptr ? to : "(nowhere)");
                             }
                           }),
                           data);
        }),
        &attempts);

    struct Attempt {
      const char* why;
      std::function<void()> start;
    };
    const Attempt cases[] = {
        {"the context menu's download item on a web link",
         [view, &server] {
           // download_uri returns a new reference. GObjectPtr releases it when the lambda ends,
           // and the download's signals still reach the handlers above.
           GObjectPtr<WebKitDownload> ignored(
               webkit_web_view_download_uri(view, server.url("report.txt").c_str()));
         }},
        {"the context menu's download item on the page's own link",
         [view] {
           GObjectPtr<WebKitDownload> ignored(
               webkit_web_view_download_uri(view, "jorvel://app/report.txt"));
         }},
        {"a script's click on <a download>",
         [view] {
           // The script's last expression 'ok' only gives evaluate a value to wait for; the result
           // is not checked.
           evaluate(view,
                    "const a = document.createElement('a'); a.href = 'report.txt';"
                    "a.download = 'report.txt'; document.body.append(a); a.click(); 'ok'");
         }},
        {"a blob URL with a download name",
         [view] {
           evaluate(view,
                    "const b = document.createElement('a');"
                    "b.href = URL.createObjectURL(new Blob(['blob'], {type: 'text/plain'}));"
                    "b.download = 'report.txt'; document.body.append(b); b.click(); 'ok'");
         }},
        {"a response the view cannot show",
         [view] { evaluate(view, "location.href = 'report.bin'; 'ok'"); }},
    };
    for (const auto& attempt : cases) {
      SCOPED_TRACE(attempt.why);
      attempt.start();
      // Each attempt either never becomes a download or ends as one; give it time to do either.
      bool settled = false;
      // A 1.5-second timer sets settled. The wait ends only once it has fired and every started
      // download has ended, so a download that starts late in that window is still waited for.
      g_timeout_add(1500, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      }, &settled);
      EXPECT_TRUE(run_main_loop_until(
          [&] { return settled && attempts.ended == attempts.started; },
          std::string("the download started by ") + attempt.why + " to end"));
    }
    // Disconnected here, before later tests reuse the context.
    g_signal_handler_disconnect(context, handler);
    // Still the page, not the refused response.
    EXPECT_EQ(evaluate(view, "location.pathname"), "/index.html");
  });

  // If no attempt became a download, no refusal was tested.
  EXPECT_GE(attempts.started, 1) << "no attempt became a download: the test proves nothing";
  EXPECT_TRUE(attempts.completed.empty()) << "a download was saved to " << attempts.completed[0];
  // Equal maps mean the same paths with the same bytes, so even a file added next to the planted
  // ones fails this check.
  EXPECT_EQ(files_under(home_), before) << "the download folder changed";
}

// The labels of the context menu that is showing ("-" for a separator), or nothing when none is.
std::optional<std::vector<std::string>> shown_context_menu() {
  std::optional<std::vector<std::string>> shown;
  // A shown context menu lives in a toplevel of its own whose child is a GtkMenu; every other
  // toplevel is skipped.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node != nullptr; node = node->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(node->data));
    if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_visible(child)) continue;
    // The menu bar's own menus are never open here.
    shown.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* item = items; item != nullptr; item = item->next) {
      // Hidden items are skipped. A separator reads "-" and an item without a label reads "?".
      if (!gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      if (GTK_IS_SEPARATOR_MENU_ITEM(item->data)) {
        shown->push_back("-");
      } else if (GTK_IS_MENU_ITEM(item->data)) {
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
        shown->push_back(label != nullptr ? label : "?");
      }
    }
    g_list_free(items);
    // Popped down once read, so the next click starts without a menu left open.
    gtk_menu_popdown(GTK_MENU(child));
  }
  // g_list_free frees only the list, not the windows it names.
  g_list_free(toplevels);
  return shown;
}

// The right button's press or release at (x, y) of the view, as GDK delivers it from the pointer.
void send_button(WebKitWebView* view, int x, int y, GdkEventType type) {
  // A hand-built event dispatched through gtk_main_do_event reaches the view the same way a
  // pointer event from GDK does.
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  GdkEvent* event = gdk_event_new(type);
  // Referenced because gdk_event_free releases the event's window.
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = GDK_BUTTON_SECONDARY;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gint root_x = 0;
  gint root_y = 0;
  // Root coordinates are derived from the window's own, as a real pointer event carries both.
  gdk_window_get_root_coords(target, x, y, &root_x, &root_y);
  event->button.x_root = root_x;
  event->button.y_root = root_y;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// A right-click at the middle of the element `css` selects, as the user's mouse gives it. Gives
// the menu that showed for it, or nothing when none did.
std::optional<std::vector<std::string>> right_click(WebKitWebView* view, const std::string& css) {
  // Asks the page for the element's middle as "x y". For #field at x 20, y 20, 200 by 30, it gives
  // "120 35".
  const std::string at = evaluate(
      view, "(() => { const r = document.querySelector('" + css +
                "').getBoundingClientRect(); return `${Math.round(r.x + r.width / 2)} "
                "${Math.round(r.y + r.height / 2)}`; })()");
  int x = 0;
  int y = 0;
  // Both numbers must be read; a script error text fails here.
  EXPECT_EQ(std::sscanf(at.c_str(), "%d %d", &x, &y), 2) << at;

  // The view asks for its menu once the page has seen the click; the menu, if any, is up by the
  // time the signal's emission is over.
  static int asked = 0;
  // A plain counter, static so the capture-less hook can reach it. before records its value so
  // only this click's request counts.
  const int before = asked;
  // The hook counts every context-menu emission on any web view, and returns TRUE to stay
  // installed until it is removed below.
  const gulong hook = g_signal_add_emission_hook(
      g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        ++asked;
        return TRUE;
      },
      nullptr, nullptr);
  send_button(view, x, y, GDK_BUTTON_PRESS);
  EXPECT_TRUE(run_main_loop_until([&] { return asked > before; },
                                  "the view to ask for its context menu on " + css));
  g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), hook);
  // Handles every pending event without blocking, so the menu is mapped and visible before it is
  // listed.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  auto shown = shown_context_menu();
  // The release completes the click after the menu has been read and popped down.
  send_button(view, x, y, GDK_BUTTON_RELEASE);
  return shown;
}

// A right-click shows only what the spot needs: editing in a field, the link's address on a link,
// nothing on the page (WebKit's browser menu would offer Reload, which loses an unsent form, and
// Download Linked File).
// Which links a page may hand to the desktop; each row with the kind of link it stands for.
TEST(LinkPolicy, OnlyWebPagesAndMailGoToTheDefaultHandler) {
  const struct {
    const char* what;
    const char* uri;
    bool opens;
  } cases[] = {
      {"a web page", "http://example.com/a?b=c#d", true},
      {"a secure web page", "https://example.com/", true},
      {"a scheme in capitals", "HTTPS://EXAMPLE.COM/", true},
      {"a mail address", "mailto:someone@example.com?subject=%E4%BE%9D%E9%A0%BC", true},
      {"a local file", "file:///etc/passwd", false},
      {"a file without slashes", "file:report.sh", false},
      {"a network share", "smb://server/share/run.exe", false},
      {"a file server", "ftp://example.com/file", false},
      {"a script", "javascript:alert(1)", false},
      {"inline data", "data:text/html,<script>alert(1)</script>", false},
      {"a program's own scheme", "steam://run/1", false},
      {"a made-up scheme", "x-jorvel-test:anything", false},
      {"the page's own scheme", "jorvel://app/index.html", false},
      {"a web scheme as a prefix", "https-evil://example.com/", false},
      {"no scheme", "report.txt", false},
      {"nothing", "", false},
  };
  // A pure check on the URI text, with no view involved.
  for (const auto& c : cases) {
    EXPECT_EQ(opens_in_default_handler(c.uri), c.opens) << c.what << ": " << c.uri;
  }
}

// Both ways a page asks for another window (a link with a target, window.open) reach the
// launcher, with what the policy lets through and nothing else.
TEST(LinkPolicy, LinksForAnotherWindowReachTheLauncherOnlyWhenAllowed) {
  // Without a display, gtk_init_check fails and the test stops here.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // JavaScript on, and windows opened by script allowed, so window.open reaches the view's policy
  // instead of being blocked earlier.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", TRUE, nullptr));
  // An offscreen window gives the view a realized widget without showing anything.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings.get()));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  std::vector<std::string> launched;
  // Every URI the policy hands to the desktop is recorded here instead of being launched.
  apply_web_view_policy(view, [&launched](const std::string& uri) { launched.push_back(uri); });
  // Loaded with the page scheme's address as base, so the page runs as the shell's own page would.
  webkit_web_view_load_html(view, "<!doctype html><title>links</title><a id=a target=_blank>a</a>",
                            "jorvel://app/index.html");
  ASSERT_TRUE(run_main_loop_until([view] { return !webkit_web_view_is_loading(view); },
                                  "the page to load"));
  ASSERT_EQ(evaluate(view, "document.title"), "links");

  const struct {
    const char* uri;
    bool opens;
  } cases[] = {
      {"http://example.invalid/page", true},
      {"https://example.invalid/page", true},
      {"mailto:someone@example.invalid", true},
      {"file:///etc/passwd", false},
      {"smb://server.invalid/share", false},
      {"ftp://example.invalid/file", false},
      {"javascript:void(0)", false},
      {"data:text/plain,x", false},
      {"x-jorvel-test:anything", false},
  };
  // Numbering each after-URI keeps a launch left from an earlier iteration from ending this one's
  // wait.
  int round = 0;
  for (const auto& c : cases) {
    for (const char* how : {"link", "window.open"}) {
      SCOPED_TRACE(std::string(how) + " " + c.uri);
      launched.clear();
      const std::string uri = c.uri;
      // A web page opened after the link: once it arrives, anything the link started has too.
      const std::string after = "https://example.invalid/after-" + std::to_string(++round);
      // The braces give const a its own block, so repeated evaluations in the same page don't
      // clash over the name. 'ok' after the block is the value evaluate returns.
      std::string script = "{ ";
      if (std::string_view(how) == "link") {
        script += "const a = document.getElementById('a'); a.href = '";
        script += uri;
        script += "'; a.click();";
      } else {
        script += "window.open('";
        script += uri;
        script += "');";
      }
      script += " window.open('";
      script += after;
      script += "'); } 'ok'";
      ASSERT_EQ(evaluate(view, script), "ok");
      ASSERT_TRUE(run_main_loop_until([&] { return !launched.empty() && launched.back() == after; },
                                      "the page opened after"))
          << ::testing::PrintToString(launched);
      // An allowed URI is launched before the after-page; a refused one leaves the after-page
      // alone.
      const std::vector<std::string> expected =
          c.opens ? std::vector<std::string>{uri, after} : std::vector<std::string>{after};
      EXPECT_EQ(launched, expected);
    }
  }
  // Destroying the window also destroys the view it holds.
  gtk_widget_destroy(window);
}

TEST_F(GtkWebViewTest, RightClickShowsOnlyWhatTheSpotNeeds) {
  using Labels = std::vector<std::string>;
  struct Case {
    const char* where;
    const char* css;
    std::optional<Labels> menu;
  };
  // The field gets the editing items, the link gets only its address, and the text and the empty
  // spot show no menu.
  const Case cases[] = {
      {"an empty field", "#field",
       Labels{"切り取り", "コピー", "貼り付け", "-", "すべてを選択"}},
      {"a link", "#link", Labels{"リンクのアドレスをコピー"}},
      {"the page's text", "#plain", std::nullopt},
      {"an empty spot of the page", "#space", std::nullopt},
  };
  with_loaded_page([&](GtkShellWindow& window) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.where);
      const auto shown = right_click(window.web_view(), c.css);
      if (!c.menu) {
        // The streamed text is built only on failure, when shown holds a menu, so dereferencing it
        // there is sound.
        EXPECT_FALSE(shown.has_value()) << "a menu showed: " << ::testing::PrintToString(*shown);
        continue;
      }
      ASSERT_TRUE(shown.has_value()) << "no menu showed";
      EXPECT_EQ(*shown, *c.menu);
    }
  });
}

// The spots no real click in the probe page reaches: WebKit's whole menu for them, cut down by
// the kind of spot alone.
TEST(ContextMenuTrim, KeepsOnlyWhatEachKindOfSpotNeeds) {
  // Needs a display, as WebKit context-menu objects are created below.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  using Labels = std::vector<std::string>;
  // Stands in for WebKit's full menu. Each NO_ACTION entry becomes a separator below, so trimming
  // must also drop separators left next to each other or at an end.
  const WebKitContextMenuAction offered[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // a separator
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
      WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
  };
  const Labels field{"切り取り", "コピー", "貼り付け", "-", "すべてを選択"};
  struct Case {
    const char* spot;
    // Hit-test context flags, ORed as WebKit reports them; the DOCUMENT flag is always set.
    unsigned context;
    std::optional<Labels> kept;
  };
  const Case cases[] = {
      {"the page", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, std::nullopt},
      {"selected text", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION,
       std::nullopt},
      {"an image", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE,
       std::nullopt},
      {"a video", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA,
       std::nullopt},
      {"a link", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK,
       Labels{"リンクのアドレスをコピー"}},
      {"an image link",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK |
           WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE,
       Labels{"リンクのアドレスをコピー"}},
      {"a field", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE,
       field},
      {"a field with selected text",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE |
           WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION,
       field},
      {"a link inside an editable area",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE |
           WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK,
       field},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spot);
    // A fresh menu for each case, since trim_context_menu changes it in place.
    GObjectPtr<WebKitContextMenu> menu(webkit_context_menu_new());
    for (const auto action : offered) {
      webkit_context_menu_append(menu.get(), action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                 ? webkit_context_menu_item_new_separator()
                                                 : webkit_context_menu_item_new_from_stock_action(action));
    }
    // A hit-test result built directly with the case's flags and a link URI, so spots that no real
    // click reaches can still be tested.
    GObjectPtr<WebKitHitTestResult> hit(WEBKIT_HIT_TEST_RESULT(
        g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", c.context, "link-uri",
                     "https://example.com/report.txt", nullptr)));
    // The returned flag says whether the menu shows at all. When it doesn't, the items left must
    // also be empty, through value_or.
    const bool shown = trim_context_menu(menu.get(), hit.get());
    Labels kept;
    for (GList* node = webkit_context_menu_get_items(menu.get()); node != nullptr;
         node = node->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
      if (webkit_context_menu_item_is_separator(item)) {
        kept.push_back("-");
        continue;
      }
      // Maps the kept stock actions to the labels the real menu shows. Any other kept item reads
      // "other", so it shows up as a mismatch.
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: kept.push_back("切り取り"); break;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: kept.push_back("コピー"); break;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: kept.push_back("貼り付け"); break;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: kept.push_back("すべてを選択"); break;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
          kept.push_back("リンクのアドレスをコピー");
          break;
        default: kept.push_back("other"); break;
      }
    }
    EXPECT_EQ(shown, c.kept.has_value());
    EXPECT_EQ(kept, c.kept.value_or(Labels{}));
  }
}

// A key with modifiers pressed and released on the window, as GDK delivers it from the keyboard.
void press_key(GtkShellWindow& window, guint keyval, GdkModifierType mods) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  // Finds a hardware keycode for the keyval on this display's keymap. Only the first match is
  // used, and the array is freed once it is read.
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(
      gdk_keymap_get_for_display(gdk_window_get_display(target)), keyval, &keys, &n_keys));
  const auto code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
  // A press and then a release, each built by hand and dispatched like a keyboard event from GDK.
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    // The modifier state goes on both events, as a held Ctrl or Shift would.
    event->key.state = mods;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The menu shows Ctrl+Z and Shift+Ctrl+Z, and WebKitGTK leaves both keys unhandled: the shell
// binds them, and Ctrl+Y as the other usual redo key.
TEST_F(GtkWebViewTest, UndoAndRedoKeysWorkInAField) {
  const auto ctrl = GDK_CONTROL_MASK;
  // With Shift held the keyval is the capital GDK_KEY_Z, as GDK delivers it.
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct Step {
    const char* keys;
    guint keyval;
    GdkModifierType mods;
    const char* value;
  };
  // Starting from "依頼です", one undo empties the field because both insertions form one step. Each
  // redo key brings the whole text back.
  const Step steps[] = {
      {"Ctrl+Z", GDK_KEY_z, ctrl, ""},
      {"Shift+Ctrl+Z", GDK_KEY_Z, ctrl_shift, "依頼です"},
      {"Ctrl+Z again", GDK_KEY_z, ctrl, ""},
      {"Ctrl+Y", GDK_KEY_y, ctrl, "依頼です"},
  };
  with_loaded_page([&](GtkShellWindow& window) {
    WebKitWebView* view = window.web_view();
    // The view gets keyboard focus first, so the hand-made key events reach the focused field
    // inside it.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    EXPECT_EQ(evaluate(view, "document.querySelector('#field').focus(); 'ok'"), "ok");
    // Typing, which WebKit keeps as one step to undo.
    webkit_web_view_execute_editing_command_with_argument(view, "InsertText", "依頼");
    EXPECT_TRUE(run_main_loop_until(
        [view] { return evaluate(view, "document.querySelector('#field').value") == "依頼"; },
        "the first text in the field"));
    webkit_web_view_execute_editing_command_with_argument(view, "InsertText", "です");
    EXPECT_TRUE(run_main_loop_until(
        [view] { return evaluate(view, "document.querySelector('#field').value") == "依頼です"; },
        "the second text in the field"));
    for (const auto& step : steps) {
      SCOPED_TRACE(step.keys);
      press_key(window, step.keyval, step.mods);
      std::string value;
      // Polls the field's value for up to five seconds per step. value is captured by reference,
      // so the failure message shows the last text read.
      EXPECT_TRUE(run_main_loop_until(
          [&] {
            value = evaluate(view, "document.querySelector('#field').value");
            return value == step.value;
          },
          std::string("the field to read \"") + step.value + "\"", std::chrono::seconds(5)))
          << "it reads \"" << value << "\"";
    }
  });
}

}  // namespace
}  // namespace jorvel::gtk
