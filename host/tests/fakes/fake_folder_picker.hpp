#pragma once
// A folder picker for tests. Like a real one it answers from a thread of its own, never from the
// thread that asked. By default every picker answers at once with the configured answer; in hold
// mode the pickers stay "open" until the test answers each one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_picker.hpp"

namespace jorvel::platform {

class FakeFolderPicker final : public FolderPicker {
 public:
  struct Answer {
    enum class Kind { Chosen, Cancelled, Dropped };
    Kind kind = Kind::Cancelled;
    std::string path;  // for Chosen: raw bytes, not necessarily UTF-8

    static Answer chosen(std::string path) { return {Kind::Chosen, std::move(path)}; }
    static Answer cancelled() { return {Kind::Cancelled, {}}; }
    // The completion is destroyed without being called.
    static Answer dropped() { return {Kind::Dropped, {}}; }
  };

  FakeFolderPicker() = default;
  // Drops the completions of pickers still held open, then joins its answering threads.
  ~FakeFolderPicker() override;
  FakeFolderPicker(const FakeFolderPicker&) = delete;
  FakeFolderPicker& operator=(const FakeFolderPicker&) = delete;

  void pick_folder(Completion on_done) override;

  // The answer given at once to every later pick_folder call (not in hold mode).
  void answer_with(Answer answer);
  // Keep every later picker open until answer(index, ...) closes it.
  void hold();
  // Closes the index-th picker opened in hold mode (counted from 0), answering from a new thread.
  void answer(std::size_t index, Answer answer);

  // How many pickers have been opened so far.
  std::size_t opened() const;
  // Waits until at least `count` pickers have been opened; false on timeout.
  bool wait_opened(std::size_t count, std::chrono::milliseconds timeout);
  // The thread ids that called pick_folder, in call order.
  std::vector<std::thread::id> callers() const;

 private:
  void answer_later_locked(Completion on_done, Answer answer);

  mutable std::mutex mutex_;
  std::condition_variable opened_changed_;
  Answer answer_;
  bool holding_ = false;
  std::vector<Completion> held_;
  std::vector<std::thread::id> callers_;
  std::vector<std::thread> answering_;
};

}  // namespace jorvel::platform
