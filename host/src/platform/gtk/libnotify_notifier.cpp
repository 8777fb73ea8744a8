#include "platform/gtk/libnotify_notifier.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include <libnotify/notify.h>

#include "platform/gtk/glib_ptr.hpp"

namespace jorvel::platform {
namespace {

constexpr const char* kAppName = "ジョルベルハブ";
constexpr auto kExitGrace = std::chrono::seconds(2);

// libnotify keeps process-wide state (its app name and its bus proxy); every use of it goes
// through this lock, and the last notifier to end takes libnotify down again.
std::mutex libnotify_mutex;
int libnotify_users = 0;

struct GListFreeStrings {
  void operator()(GList* list) const { g_list_free_full(list, g_free); }
};

bool server_reads_markup() {
  std::unique_ptr<GList, GListFreeStrings> caps(notify_get_server_caps());
  for (GList* item = caps.get(); item != nullptr; item = item->next) {
    if (std::strcmp(static_cast<const char*>(item->data), "body-markup") == 0) return true;
  }
  return false;
}

void display(const std::string& title, const std::string& body) {
  // Each notification asks anew: another server may have taken over the bus name since.
  const std::string text = notification_body(body, server_reads_markup());
  GObjectPtr<NotifyNotification> notification(
      notify_notification_new(title.c_str(), text.c_str(), nullptr));
  GError* error = nullptr;
  notify_notification_show(notification.get(), &error);
  // A display failure is not reported to anyone: the caller was answered when it queued.
  GErrorPtr ignored(error);
}

}  // namespace

struct LibnotifyNotifier::Queue {
  struct Item {
    std::string title;
    std::string body;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  bool stopping = false;
  bool done = false;
};

std::string notification_body(std::string_view body, bool server_reads_markup) {
  if (!server_reads_markup) return std::string(body);
  std::string escaped;
  escaped.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

LibnotifyNotifier::LibnotifyNotifier() : queue_(std::make_shared<Queue>()) {
  worker_ = std::thread([queue = queue_] {
    // libnotify's bus proxy delivers its signals to the main context of the thread that made it;
    // a context of this thread's own keeps them off the GTK main loop, where they would race
    // with this thread on the notification objects.
    GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    {
      std::lock_guard lock(libnotify_mutex);
      if (libnotify_users++ == 0) notify_init(kAppName);
    }
    std::unique_lock lock(queue->mutex);
    for (;;) {
      queue->changed.wait(lock, [&] { return !queue->items.empty() || queue->stopping; });
      if (queue->items.empty()) break;
      auto item = std::move(queue->items.front());
      queue->items.pop_front();
      lock.unlock();
      {
        std::lock_guard libnotify_lock(libnotify_mutex);
        display(item.title, item.body);
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
      }
      lock.lock();
    }
    lock.unlock();
    {
      std::lock_guard libnotify_lock(libnotify_mutex);
      if (--libnotify_users == 0) notify_uninit();
    }
    g_main_context_pop_thread_default(context.get());
    lock.lock();
    queue->done = true;
    queue->changed.notify_all();
  });
}

LibnotifyNotifier::~LibnotifyNotifier() {
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->changed.notify_all();
  const bool done = queue_->changed.wait_for(lock, kExitGrace, [&] { return queue_->done; });
  lock.unlock();
  if (done) {
    worker_.join();
  } else {
    // The worker owns a share of the queue, so it may finish whenever the server answers.
    worker_.detach();
  }
}

Result<void> LibnotifyNotifier::show(std::string title, std::string body) {
  std::lock_guard lock(queue_->mutex);
  queue_->items.push_back({std::move(title), std::move(body)});
  queue_->changed.notify_all();
  return {};
}

}  // namespace jorvel::platform
