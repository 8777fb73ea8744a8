#pragma once
// What the tray tests share: a private bus (GTestDBus), a panel's StatusNotifierWatcher on a
// thread of its own, and (from test_support) a way to run the main loop until something has
// happened.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.hpp"
#include "test_support/main_loop.hpp"

namespace jorvel::gtk::tray_test {

// The platform's names as the tray tests use them.
using platform::Application;
using platform::ButtonState;
using platform::FolderPicker;
using platform::Image;
using platform::LoginItem;
using platform::MenuEvent;
using platform::MouseButton;
using platform::Notifier;
using platform::Runtime;
using platform::TrayIconEvent;
using platform::TraySpec;
using platform::Window;

using namespace std::chrono_literals;

// The tray needs only the application to hand to its handlers.
class StubApplication : public Application {
 public:
  Notifier& notifier() override { std::abort(); }
  FolderPicker& folder_picker() override { std::abort(); }
  Runtime& runtime() override { std::abort(); }
  std::vector<std::string> args() const override { return {}; }
  Window* get_window(std::string_view) override { return nullptr; }
  LoginItem* login_item() override { return nullptr; }
  std::optional<platform::Image> default_window_icon() const override { return std::nullopt; }
  Result<void> build_tray(TraySpec) override { return {}; }
  bool tray_host_present() const override { return true; }
  void exit(int) override {}
};

inline GTestDBus* test_bus = nullptr;

inline GDBusConnection* new_connection() {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(test_bus),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(connection, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return connection;
}

using test_support::run_main_loop_until;

// A StatusNotifierWatcher on a thread of its own, so that the tray's calls to it are answered
// while the test's thread waits. It says a host is registered, unless made without one: then a
// host comes only with register_host().
class FakeWatcher {
 public:
  struct Registration {
    std::string sender;
    std::string service;
    // Like a panel, the watcher asks for the item's menu before it answers; empty when it got it.
    std::string menu_error;
    bool host_registered = false;  // when the item registered
  };

  enum class Host { Registered, None };
  // How register_host() tells the bus: the watcher's own signal, or only the property's change.
  enum class Announce { HostSignal, PropertiesChanged };

  explicit FakeWatcher(Host host = Host::Registered)
      : context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        host_registered_(host == Host::Registered) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  // The quit goes through the watcher's own context: a g_main_loop_quit that came before its
  // thread reached g_main_loop_run would be lost, and the join would wait for ever.
  ~FakeWatcher() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<Registration> registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

  // How many times the watcher was asked whether it has a host.
  int host_queries() {
    std::lock_guard lock(mutex_);
    return host_queries_;
  }

  // A panel's host registers with the watcher now.
  void register_host(Announce announce) {
    struct Job {
      FakeWatcher* watcher;
      Announce announce;
    };
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          const auto* job = static_cast<Job*>(data);
          job->watcher->announce_host(job->announce);
          return G_SOURCE_REMOVE;
        },
        new Job{this, announce}, [](gpointer data) { delete static_cast<Job*>(data); });
  }

 private:
  void run() {
    GMainContext* context = context_;
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = new_connection();
    connection_ = connection;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    const guint object = g_dbus_connection_register_object(
        connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);  // gives up the name at once
    g_object_unref(connection);
    g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    std::lock_guard lock(self->mutex_);
    ++self->host_queries_;
    return g_variant_new_boolean(self->host_registered_ ? TRUE : FALSE);
  }

  void announce_host(Announce announce) {
    {
      std::lock_guard lock(mutex_);
      host_registered_ = true;
    }
    if (announce == Announce::HostSignal) {
      g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                    nullptr, nullptr);
      return;
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                          g_variant_new_boolean(TRUE));
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}@as)", "org.kde.StatusNotifierWatcher",
                                                &changed, g_variant_new_strv(nullptr, 0)),
                                  nullptr);
  }

  struct PendingRegistration {
    FakeWatcher* watcher;
    Registration registration;
    GDBusMethodInvocation* invocation;
  };

  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                      const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    auto* self = static_cast<FakeWatcher*>(data);
    bool host = false;
    {
      std::lock_guard lock(self->mutex_);
      host = self->host_registered_;
    }
    auto* pending = new PendingRegistration{self, {sender, service, "", host}, invocation};
    g_dbus_connection_call(connection, sender, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           &FakeWatcher::on_menu_answered, pending);
  }

  static void on_menu_answered(GObject* connection, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRegistration> pending(static_cast<PendingRegistration*>(data));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      pending->registration.menu_error = error->message;
      g_error_free(error);
    }
    {
      std::lock_guard lock(pending->watcher->mutex_);
      pending->watcher->registrations_.push_back(std::move(pending->registration));
    }
    g_dbus_method_invocation_return_value(pending->invocation, nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<Registration> registrations_;
  GDBusConnection* connection_ = nullptr;  // the watcher thread's own
  bool host_registered_;
  int host_queries_ = 0;
};

}  // namespace jorvel::gtk::tray_test
