/*
 * Implements the fake folder picker. Each pick_folder call records the calling thread and, unless
 * hold() was called, answers on a new thread with the preset answer; held completions wait in
 * held_ until answer(index, ...). All state is guarded by one mutex, and opened_changed_ wakes
 * wait_opened whenever a call arrives.
 */
#include "fakes/fake_folder_picker.hpp"

#include <optional>
#include <utility>

namespace jorvel::platform {

// Takes the held completions and answering threads under the lock, then drops the completions and
// joins outside it; an unanswered completion is destroyed without being called, closing its
// channel so the tasks waiting on it end.
FakeFolderPicker::~FakeFolderPicker() {
  std::vector<Completion> held;
  std::vector<std::thread> answering;
  {
    std::lock_guard lock(mutex_);
    held = std::move(held_);
    answering = std::move(answering_);
  }
  held.clear();
  for (auto& thread : answering) thread.join();
}

void FakeFolderPicker::pick_folder(Completion on_done) {
  std::lock_guard lock(mutex_);
  callers_.push_back(std::this_thread::get_id());
  if (holding_) {
    held_.push_back(std::move(on_done));
  } else {
    answer_later_locked(std::move(on_done), answer_);
  }
  opened_changed_.notify_all();
}

void FakeFolderPicker::answer_with(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void FakeFolderPicker::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeFolderPicker::answer(std::size_t index, Answer answer) {
  std::lock_guard lock(mutex_);
  // Out-of-range or already answered indexes are ignored; the entry is nulled rather than erased,
  // so later indexes keep their meaning.
  if (index >= held_.size() || !held_[index]) return;
  answer_later_locked(std::exchange(held_[index], nullptr), std::move(answer));
}

std::size_t FakeFolderPicker::opened() const {
  std::lock_guard lock(mutex_);
  return callers_.size();
}

bool FakeFolderPicker::wait_opened(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return opened_changed_.wait_for(lock, timeout, [&] { return callers_.size() >= count; });
}

std::vector<std::thread::id> FakeFolderPicker::callers() const {
  std::lock_guard lock(mutex_);
  return callers_;
}

// Runs with the mutex held. The answer runs on its own thread, so a completion is never called on
// the picker's caller thread; Dropped resets the completion without calling it.
void FakeFolderPicker::answer_later_locked(Completion on_done, Answer answer) {
  answering_.emplace_back([on_done = std::move(on_done), answer = std::move(answer)]() mutable {
    switch (answer.kind) {
      case Answer::Kind::Chosen:
        on_done(std::move(answer.path));
        break;
      case Answer::Kind::Cancelled:
        on_done(std::nullopt);
        break;
      case Answer::Kind::Dropped:
        on_done = nullptr;
        break;
    }
  });
}

}  // namespace jorvel::platform
