#include "gtk/desktop_notifier.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "gtk/glib_ptr.hpp"

namespace jorvel::gtk {
namespace {

constexpr const char* kAppName = "ジョルベルハブ";
constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// A server answers in milliseconds; one that has not answered in this time is taken to have hung,
// and the queue moves on.
constexpr int kCallTimeoutMs = 10000;
constexpr auto kExitGrace = std::chrono::seconds(2);
// The worker's name as the system lists the process's threads (at most 15 bytes).
constexpr const char* kWorkerName = "jorvel-notify";

// Every call names the bus name, never the server that held it before: the bus hands the call to
// whichever server owns the name when it is sent, so a server that was restarted or replaced
// gets the very next notification. Nothing about the server is remembered between calls.
GVariantPtr call_server(GDBusConnection* bus, const char* method, GVariant* parameters,
                        const GVariantType* reply_type, GCancellable* cancellable) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerName, method,
                                                parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, cancellable, &raw_error);
  // A failure is reported to no one: the caller was answered when it queued.
  GErrorPtr ignored(raw_error);
  return GVariantPtr(reply);
}

bool server_reads_markup(GDBusConnection* bus, GCancellable* cancellable) {
  GVariantPtr reply =
      call_server(bus, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), cancellable);
  if (!reply) return false;
  GVariantPtr caps(g_variant_get_child_value(reply.get(), 0));
  for (gsize i = 0; i < g_variant_n_children(caps.get()); ++i) {
    const gchar* cap = nullptr;
    g_variant_get_child(caps.get(), i, "&s", &cap);
    if (std::strcmp(cap, "body-markup") == 0) return true;
  }
  return false;
}

// D-Bus strings must be UTF-8; anything else would be refused whole.
std::string valid_utf8(const std::string& text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

void display(GDBusConnection* bus, GCancellable* cancellable, const std::string& title,
             const std::string& body) {
  // Asked anew each time: another server may have taken over the bus name since.
  const std::string text = notification_body(valid_utf8(body), server_reads_markup(bus, cancellable));
  GVariant* parameters =
      g_variant_new("(susss@as@a{sv}i)", kAppName, 0u, "", valid_utf8(title).c_str(),
                    text.c_str(), g_variant_new_strv(nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  call_server(bus, "Notify", parameters, G_VARIANT_TYPE("(u)"), cancellable);
}

}  // namespace

struct DesktopNotifier::Queue {
  struct Item {
    std::string title;
    std::string body;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  bool stopping = false;
  bool done = false;
  // Cancelled when the notifier ends and the server has kept the worker too long: the call in
  // progress returns at once, so the worker can always be joined.
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
};

std::string notification_body(std::string_view body, bool server_reads_markup) {
  if (!server_reads_markup) return std::string(body);
  GCharPtr escaped(g_markup_escape_text(body.data(), static_cast<gssize>(body.size())));
  return escaped.get();
}

DesktopNotifier::DesktopNotifier() : queue_(std::make_shared<Queue>()) {
  worker_ = std::thread([queue = queue_] {
    ::pthread_setname_np(::pthread_self(), kWorkerName);
    GCancellable* cancellable = queue->cancellable.get();
    GObjectPtr<GDBusConnection> bus;
    std::unique_lock lock(queue->mutex);
    for (;;) {
      queue->changed.wait(lock, [&] { return !queue->items.empty() || queue->stopping; });
      if (queue->items.empty() || g_cancellable_is_cancelled(cancellable)) break;
      auto item = std::move(queue->items.front());
      queue->items.pop_front();
      lock.unlock();
      // The session bus is looked up when first needed, and again after a failed lookup.
      if (!bus) bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr));
      if (bus) display(bus.get(), cancellable, item.title, item.body);
      lock.lock();
    }
    queue->done = true;
    queue->changed.notify_all();
  });
}

DesktopNotifier::~DesktopNotifier() {
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->changed.notify_all();
  const bool done = queue_->changed.wait_for(lock, kExitGrace, [&] { return queue_->done; });
  lock.unlock();
  // A server that has not taken the queue by now has hung: what is left of it is dropped.
  if (!done) g_cancellable_cancel(queue_->cancellable.get());
  worker_.join();
}

Result<void> DesktopNotifier::show(std::string title, std::string body) {
  std::lock_guard lock(queue_->mutex);
  queue_->items.push_back({std::move(title), std::move(body)});
  queue_->changed.notify_all();
  return {};
}

}  // namespace jorvel::gtk
