#pragma once
// Progress of a long command, told to whoever runs it. A store command on a network share may
// take far longer than its time bound and still be well (a listing reads every file over a slow
// link); what tells it from a command stuck on a mount that stopped answering is that it keeps
// making steps. The runner installs a mark on its thread around each command; the command calls
// note_progress() after each step. Off such a thread the call does nothing.
//
// A step may be one file of a listing of ten thousand: noting it is one read of the clock and one
// atomic store, with no lock and no allocation.

#include <atomic>
#include <chrono>

namespace jorvel {

class ProgressMark {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the time of a step is read; tests give a clock that moves only when they move it.
  using Now = Clock::time_point (*)();

  explicit ProgressMark(Now now) : now_(now) {}
  ProgressMark(const ProgressMark&) = delete;
  ProgressMark& operator=(const ProgressMark&) = delete;

  // A step was made now. From the thread that runs the command.
  void note() noexcept { tick_.store(now_().time_since_epoch().count(), std::memory_order_relaxed); }
  // When the last step was made (the clock's epoch before the first); from any thread.
  Clock::time_point last() const noexcept {
    return Clock::time_point(Clock::duration(tick_.load(std::memory_order_relaxed)));
  }

 private:
  Now now_;
  std::atomic<Clock::rep> tick_{0};
};

// Makes `mark` the one that note_progress() reaches on this thread, for the scope's lifetime.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressMark& mark) noexcept;
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ProgressMark* previous_;
};

// The command running on this thread made a step.
void note_progress() noexcept;

}  // namespace jorvel
