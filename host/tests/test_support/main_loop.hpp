#pragma once
// Waiting in GTK/GLib tests: run the thread's main loop until a condition holds, with a deadline of
// the test's own, and fail saying what was awaited instead of hanging until CTest's timeout.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace jorvel::test_support {

// The limit a GTK test waits for one thing. Generous: a loaded machine runs these much slower
// than an idle one; a real fault still ends the test well before CTest's timeout.
inline constexpr std::chrono::milliseconds kMainLoopWait{20000};

// Runs the default main context (this thread's) until `done()` holds. On time-out the result
// fails with "waited {n} ms for {what}", to be used as ASSERT_TRUE(run_main_loop_until(...)).
inline ::testing::AssertionResult run_main_loop_until(
    const std::function<bool()>& done, std::string_view what,
    std::chrono::milliseconds limit = kMainLoopWait) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > limit) {
      return ::testing::AssertionFailure()
             << "waited " << limit.count() << " ms for " << what << ", in vain";
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return ::testing::AssertionSuccess();
}

// A deadline for a main loop the test does not drive itself (a shell's own run loop): unless
// cancelled first, after `limit` it records a failure naming what `waiting_for()` then says is
// still awaited, and calls `stop()`, which must end that loop.
class MainLoopDeadline {
 public:
  MainLoopDeadline(std::chrono::milliseconds limit, std::function<std::string()> waiting_for,
                   std::function<void()> stop)
      : waiting_for_(std::move(waiting_for)), stop_(std::move(stop)) {
    source_ = g_timeout_add(static_cast<guint>(limit.count()), &MainLoopDeadline::fire, this);
  }
  ~MainLoopDeadline() {
    if (source_ != 0) g_source_remove(source_);
  }
  MainLoopDeadline(const MainLoopDeadline&) = delete;
  MainLoopDeadline& operator=(const MainLoopDeadline&) = delete;

  bool expired() const { return expired_; }

 private:
  static gboolean fire(gpointer data) {
    auto* self = static_cast<MainLoopDeadline*>(data);
    self->source_ = 0;
    self->expired_ = true;
    ADD_FAILURE() << "the main loop ran out of time waiting for " << self->waiting_for_();
    self->stop_();
    return G_SOURCE_REMOVE;
  }

  std::function<std::string()> waiting_for_;
  std::function<void()> stop_;
  guint source_ = 0;
  bool expired_ = false;
};

}  // namespace jorvel::test_support
