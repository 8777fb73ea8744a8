#pragma once
// Desktop notifications through the freedesktop notification server on the session bus
// (org.freedesktop.Notifications). Its calls may block while the server is slow or hung, so they
// run only on a worker thread of the notifier's own, never on the caller's: show() queues and
// answers at once, and the worker displays the queue in order.

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/notifier.hpp"

namespace jorvel::gtk {

class DesktopNotifier final : public platform::Notifier {
 public:
  DesktopNotifier();
  // Displays what is still queued, but waits for it only for a short while: a hung server must
  // not hold up the program's exit either. After that the server's call is cancelled and the
  // worker joined, so nothing of the notifier outlives it.
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  Result<void> show(std::string title, std::string body) override;

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
  std::thread worker_;
};

// The body as the server shows it: when the server reads the body as markup, the text is escaped
// as markup (quotes and control characters included) so that the user sees it exactly as written.
std::string notification_body(std::string_view body, bool server_reads_markup);

}  // namespace jorvel::gtk
