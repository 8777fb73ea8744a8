#include "commands/pick_folder.hpp"

#include <memory>
#include <utility>

#include "base/utf8.hpp"
#include "runtime/oneshot.hpp"

namespace jorvel::commands {

Result<std::optional<std::string>> pick_folder(platform::AppHandle& app) {
  using Answer = std::optional<std::string>;
  auto [sender, receiver] = runtime::oneshot::channel<Answer>();
  // The completion must be copyable (std::function); the sender is not. Sharing it keeps the
  // channel open exactly as long as some copy of the completion lives.
  auto shared_sender = std::make_shared<runtime::oneshot::Sender<Answer>>(std::move(sender));
  app.folder_picker().pick_folder([shared_sender](Answer path) {
    // The receiver cannot be gone while it waits, so a failed send has nobody to tell.
    (void)shared_sender->send(std::move(path));
  });
  // Only the completion may hold the sender from here on, or a dropped completion would leave
  // this wait without end.
  shared_sender.reset();

  auto answer = receiver.receive();
  if (!answer) return Error{answer.error()};
  if (!*answer) return Answer{};
  return Answer{lossy_utf8(**answer)};
}

void start_pick_folder(platform::AppHandle& app, platform::Responder responder) {
  // Runtime tasks are std::function, which must be copyable; the responder is move-only.
  auto shared = std::make_shared<platform::Responder>(std::move(responder));
  app.runtime().spawn([&app, shared] {
    auto outcome = pick_folder(app);
    if (!outcome) {
      shared->reject(outcome.error());
    } else if (*outcome) {
      shared->resolve(Json(std::move(**outcome)));
    } else {
      shared->resolve(Json(nullptr));
    }
  });
}

}  // namespace jorvel::commands
