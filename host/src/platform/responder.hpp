#pragma once
// The answering end of one page call. It answers exactly once: with a JSON value (the page's
// promise resolves with it) or with an error text (the promise is rejected with that string).
// It may be moved to and answered from any thread; the sink given by the shell is responsible for
// handing the answer back to the event-loop thread.

#include <functional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace jorvel::platform {

class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;

  // Text given to a page call whose responder is destroyed unanswered, so that no promise of the
  // page is left pending forever.
  static constexpr const char* kDroppedText = "the command ended without an answer";

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(Json value) { answer(Result<Json>(std::move(value))); }
  void reject(std::string error) { answer(Result<Json>(Error{std::move(error)})); }
  void answer(Result<Json> outcome) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(outcome));
  }
  // True until the responder has answered (or was moved from).
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void drop() {
    if (sink_) reject(kDroppedText);
  }
  Sink sink_;
};

}  // namespace jorvel::platform
