// fake-notification-server: a freedesktop notification server for tests, on the session bus.
//
//   fake-notification-server [--markup] [--hang] [--log-app] --log FILE
//
// It owns org.freedesktop.Notifications (replacing an earlier owner), prints "ready" on standard
// output once it does, and appends one compact JSON line {"title":…,"body":…} per Notify call to
// FILE (with --log-app the line begins with "app", the sender's application name). --markup
// announces the "body-markup" capability. --hang logs each Notify call but never answers it, like
// a server that has stopped responding. It ends on SIGTERM or SIGINT, or when it loses the name.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib-unix.h>

#include "base/json.hpp"

namespace {

// Introspection data registered at the object path. Notify's eight inputs follow the notification
// spec's order: application name, replaced id, icon, summary, body, actions, hints and timeout.
// The handler reads only the first, fourth and fifth. The two signals are declared, but nothing
// here ever emits them.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// State shared by the method handler, the name-lost callback and the signal handlers through their
// user-data pointer. It lives in main's frame for as long as the loop runs.
struct Server {
  bool markup = false;
  bool hang = false;
  bool log_app = false;
  std::string log_path;
  // Only answered Notify calls take an id, so the first gets 1 and the second 2, while hung calls
  // leave the counter as it is.
  guint32 next_id = 1;
  std::vector<GDBusMethodInvocation*> hung;  // kept so that they are never answered
  GMainLoop* loop = nullptr;
  // Exit code of main: it stays 0 unless the bus name is lost.
  int status = 0;
};

// Opens, appends and closes for each line, so a record is on disk before the reply is sent. If the
// open fails, the error is printed and the line is dropped, but the call is still answered.
void append_line(const std::string& path, const std::string& line) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    std::perror(path.c_str());
    return;
  }
  std::fputs((line + "\n").c_str(), file);
  std::fclose(file);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  auto& server = *static_cast<Server*>(data);
  if (std::strcmp(method, "GetCapabilities") == 0) {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    if (server.markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (std::strcmp(method, "Notify") == 0) {
    // The "&s" conversions borrow the strings from parameters, so these pointers are valid only
    // during this call.
    const gchar* app = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // A null pointer skips that value.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body,
                  nullptr, nullptr, nullptr);
    jorvel::Json line = jorvel::Json::object();
    if (server.log_app) line["app"] = app;
    line["title"] = summary;
    line["body"] = body;
    append_line(server.log_path, jorvel::compact_text(line));
    // The call is logged before it is held, so a test sees the notification even though its caller
    // waits until its own timeout.
    if (server.hang) {
      // The extra reference keeps the invocation alive without replying; it is released only after
      // the loop ends.
      server.hung.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server.next_id++));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    // The reply carries no values, and no NotificationClosed signal follows.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "fake-notification-server", "jorvel", "1.0", "1.2"));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "unknown method %s", method);
  }
}

// Only method calls are handled; there are no property getters or setters.
const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  Server server;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--markup") {
      server.markup = true;
    } else if (arg == "--hang") {
      server.hang = true;
    } else if (arg == "--log-app") {
      server.log_app = true;
    } else if (arg == "--log" && i + 1 < argc) {
      server.log_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--markup] [--hang] [--log-app] --log FILE\n", argv[0]);
      return 2;
    }
  }
  if (server.log_path.empty()) {
    std::fprintf(stderr, "fake-notification-server: --log FILE is required\n");
    return 2;
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake-notification-server: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  // The object is registered before the name is requested, so by the time "ready" is printed the
  // server can answer calls.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &kVtable, &server, nullptr, nullptr);
  server.loop = g_main_loop_new(nullptr, FALSE);
  // REPLACE takes the name from an owner that allows it. ALLOW_REPLACEMENT lets a later instance
  // take it back, and the lost-name callback then ends the loop with status 1.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications",
      static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_REPLACE |
                                      G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT),
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        // The flush is needed because standard output to a pipe is fully buffered, and a test
        // waiting for "ready" would otherwise stall.
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto& s = *static_cast<Server*>(data);
        s.status = 1;
        g_main_loop_quit(s.loop);
      },
      &server, nullptr);
  // Having no captures, the lambda converts to a plain source callback; G_SOURCE_REMOVE drops each
  // signal source after its first delivery.
  const auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<Server*>(data)->loop);
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, &server);
  g_unix_signal_add(SIGINT, quit, &server);
  g_main_loop_run(server.loop);

  // References held for hung calls are released here, still unanswered.
  for (auto* invocation : server.hung) g_object_unref(invocation);
  g_main_loop_unref(server.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return server.status;
}
