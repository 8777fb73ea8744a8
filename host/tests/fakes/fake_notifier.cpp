/*
 * Records each title and body that show() receives under one mutex, so tests may read them from
 * other threads; once refuse_with has set a text, show() fails with it and records nothing.
 */
#include "fakes/fake_notifier.hpp"

#include <utility>

namespace jorvel::platform {

Result<void> FakeNotifier::show(std::string title, std::string body) {
  std::lock_guard lock(mutex_);
  if (refusal_) return Error{*refusal_};
  shown_.push_back({std::move(title), std::move(body)});
  return {};
}

void FakeNotifier::refuse_with(std::string text) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(text);
}

std::vector<FakeNotifier::Shown> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace jorvel::platform
