#pragma once
// Collects the answer of a command call for tests, from whatever thread it comes. The state is
// shared with the responder, so a late answer after a failed wait lands safely.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/dispatch_command.hpp"

namespace jorvel::testing {

class AnswerSlot {
 public:
  platform::Responder responder() {
    return platform::Responder([state = state_](Result<Json> outcome) {
      std::lock_guard lock(state->mutex);
      ++state->answers;
      state->outcome.emplace(std::move(outcome));
      state->changed.notify_all();
    });
  }

  // The answer once it has come; nothing when none comes within the timeout.
  std::optional<Result<Json>> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); })) {
      return std::nullopt;
    }
    return state_->outcome;
  }
  bool answered() {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }
  int answers() {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<Json>> outcome;
    int answers = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// "ok:<compact reply>" or "err:<text>", so one string comparison checks the whole answer.
inline std::string describe(const Result<Json>& outcome) {
  return outcome ? "ok:" + compact_text(*outcome) : "err:" + outcome.error();
}

}  // namespace jorvel::testing
