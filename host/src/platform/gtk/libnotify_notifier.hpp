#pragma once
// Desktop notifications through libnotify (the freedesktop notification server on the session
// bus). libnotify's calls block for up to 25 s when the server hangs, so they run only on a
// worker thread of the notifier's own, never on the caller's: show() queues and answers at once,
// and the worker displays the queue in order.

#include <memory>
#include <string>
#include <thread>

#include "platform/notifier.hpp"

namespace jorvel::platform {

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier();
  // Displays what is still queued, but waits for the worker only for a short while: a hung server
  // must not hold up the program's exit either.
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  Result<void> show(std::string title, std::string body) override;

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
  std::thread worker_;
};

// The body as the server shows it: when the server reads the body as markup, "&", "<" and ">" are
// escaped so that the user sees the text exactly as written.
std::string notification_body(std::string_view body, bool server_reads_markup);

}  // namespace jorvel::platform
