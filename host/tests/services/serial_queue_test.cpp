#include "runtime/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/progress.hpp"

namespace jorvel::runtime {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;  // only a hang reaches this
// Long enough that a task which is not held never meets it, short enough to wait for.
constexpr auto kShortBound = 300ms;
constexpr std::size_t kThreads = 4;

// A clock that stands still until a test moves it, so that what is overdue when depends on the
// test's steps alone, never on the machine's speed. Its bound is long: the watch thread, which
// sleeps on the real clock, never wakes for it, and the test looks with check_deadlines().
std::atomic<SerialQueues::Clock::rep> leap_ticks{std::chrono::nanoseconds(24h).count()};
SerialQueues::Clock::time_point leap_now() {
  return SerialQueues::Clock::time_point(SerialQueues::Clock::duration(leap_ticks.load()));
}
void leap(SerialQueues::Clock::duration by) { leap_ticks.fetch_add(by.count()); }
constexpr SerialQueues::Clock::duration kLeapBound = 1h;
constexpr SerialQueues::Clock::duration kLeapTick{1};

// A task that holds its thread until the test lets it go: a command stuck in a mount.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// What happened to the tasks, in the order it happened, from whatever thread.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

void wait_idle(const SerialQueues& queues) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (queues.busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// One key's tasks run one at a time, in the order they were posted, on threads that are not the
// poster's; each key's order holds while keys interleave.
TEST(SerialQueues, EachKeysTasksRunInOrderOneAtATimeOffTheCallersThread) {
  constexpr int kTasks = 200;
  const std::vector<std::string> keys = {"/a", "/b", "/c"};
  std::vector<std::vector<int>> order(keys.size());
  std::vector<std::atomic<int>> running(keys.size());
  std::atomic<int> overlaps{0};
  std::atomic<int> on_caller{0};
  std::atomic<int> overdue{0};
  const auto caller = std::this_thread::get_id();
  {
    SerialQueues queues(kPatience, kThreads);
    for (int i = 0; i < kTasks; ++i) {
      const std::size_t k = static_cast<std::size_t>(i) % keys.size();
      queues.post(
          keys[k],
          [&, i, k] {
            if (running[k].fetch_add(1) != 0) ++overlaps;
            if (std::this_thread::get_id() == caller) ++on_caller;
            // Touched by the key's tasks only: two of them at once show as a data race under
            // ThreadSanitizer as well as in the overlap count.
            order[k].push_back(i);
            if (i % 50 == 0) std::this_thread::sleep_for(1ms);
            running[k].fetch_sub(1);
          },
          [&] { ++overdue; });
    }
  }  // the destructor runs what was posted
  std::size_t ran = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    ran += order[k].size();
    ASSERT_FALSE(order[k].empty()) << keys[k];
    for (std::size_t j = 1; j < order[k].size(); ++j) {
      EXPECT_EQ(order[k][j], order[k][j - 1] + static_cast<int>(keys.size())) << keys[k] << " at " << j;
    }
  }
  EXPECT_EQ(ran, static_cast<std::size_t>(kTasks));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(on_caller.load(), 0);
  EXPECT_EQ(overdue.load(), 0);
}

// A stuck key holds up only its own tasks: another key's run meanwhile.
TEST(SerialQueues, AStuckKeyHoldsUpOnlyItsOwnTasks) {
  Gate gate;
  Log log;
  SerialQueues queues(kPatience, kThreads);
  queues.post("/stuck", [&] { gate.pass(); log.add("stuck done"); }, [&] { log.add("stuck overdue"); });
  ASSERT_TRUE(gate.wait_entered());
  queues.post("/stuck", [&] { log.add("stuck 2"); }, [&] { log.add("stuck 2 overdue"); });
  queues.post("/healthy", [&] { log.add("healthy 1"); }, [&] { log.add("healthy 1 overdue"); });
  queues.post("/healthy", [&] { log.add("healthy 2"); }, [&] { log.add("healthy 2 overdue"); });
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"healthy 1", "healthy 2"}));
  EXPECT_TRUE(queues.busy());
  gate.open();
  EXPECT_EQ(log.wait_for(4),
            (std::vector<std::string>{"healthy 1", "healthy 2", "stuck done", "stuck 2"}));
  wait_idle(queues);
  EXPECT_FALSE(queues.busy());
}

// A task not done within the bound is overdue; what waits behind it is overdue at once and never
// runs; a task posted while the key is stuck is overdue before post returns, on the poster's
// thread; once the stuck task returns, the key works again.
TEST(SerialQueues, AnOverdueTaskMakesItsKeyAnswerAtOnceUntilItReturns) {
  Gate gate;
  Log log;
  SerialQueues queues(kShortBound, kThreads);
  queues.post("/stuck", [&] { gate.pass(); log.add("stuck done"); }, [&] { log.add("stuck overdue"); });
  ASSERT_TRUE(gate.wait_entered());
  queues.post("/stuck", [&] { log.add("behind ran"); }, [&] { log.add("behind overdue"); });
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"stuck overdue", "behind overdue"}));

  const auto poster = std::this_thread::get_id();
  std::thread::id overdue_thread;
  queues.post("/stuck", [&] { log.add("later ran"); },
              [&] {
                overdue_thread = std::this_thread::get_id();
                log.add("later overdue");
              });
  EXPECT_EQ(log.now().back(), "later overdue");
  EXPECT_EQ(overdue_thread, poster);

  gate.open();
  EXPECT_EQ(log.wait_for(4).back(), "stuck done");
  wait_idle(queues);  // the stuck task has returned, not only logged
  queues.post("/stuck", [&] { log.add("after ran"); }, [&] { log.add("after overdue"); });
  EXPECT_EQ(log.wait_for(5),
            (std::vector<std::string>{"stuck overdue", "behind overdue", "later overdue", "stuck done",
                                      "after ran"}));
  wait_idle(queues);
}

// A stuck key keeps its thread and gets no other: with one thread, another key's task waits and
// is overdue at its bound, never run on a second thread.
TEST(SerialQueues, ThreadsAreBoundedEvenWhenKeysAreStuck) {
  Gate gate;
  Log log;
  SerialQueues queues(kShortBound, 1);
  queues.post("/stuck", [&] { gate.pass(); }, [&] { log.add("stuck overdue"); });
  ASSERT_TRUE(gate.wait_entered());
  queues.post("/other", [&] { log.add("other ran"); }, [&] { log.add("other overdue"); });
  const auto entries = log.wait_for(2);
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
            (std::set<std::string>{"stuck overdue", "other overdue"}));
  gate.open();
  wait_idle(queues);
  EXPECT_EQ(log.now().size(), 2u);
}

// What waits behind a task that becomes stuck is overdue with it, not at its own bound: posted
// later, it would otherwise keep its caller waiting up to another bound for nothing.
TEST(SerialQueues, TasksWaitingBehindOneThatBecomesStuckAreOverdueWithIt) {
  Gate gate;
  Log log;
  SerialQueues queues(kLeapBound, kThreads, leap_now);
  queues.post("/stuck", [&] { gate.pass(); }, [&] { log.add("stuck overdue"); });
  ASSERT_TRUE(gate.wait_entered());
  leap(kLeapBound / 2);
  queues.post("/stuck", [&] { log.add("first behind ran"); }, [&] { log.add("first behind overdue"); });
  queues.post("/stuck", [&] { log.add("second behind ran"); }, [&] { log.add("second behind overdue"); });
  leap(kLeapBound / 2);
  queues.check_deadlines();
  EXPECT_EQ(log.wait_for(3), (std::vector<std::string>{"stuck overdue", "first behind overdue",
                                                        "second behind overdue"}));
  gate.open();
  wait_idle(queues);
  EXPECT_EQ(log.now().size(), 3u);
}

// A task that reports progress more often than the bound may run for many bounds, a listing of a
// share over a slow link: it is not overdue, and what was posted behind it waits for it and runs
// after it, however long ago it was posted.
TEST(SerialQueues, ATaskThatKeepsMakingProgressIsNeverOverdueAndItsSuccessorWaitsForIt) {
  constexpr int kSteps = 4;  // three bounds in all
  Log log;
  SerialQueues queues(kLeapBound, kThreads, leap_now);
  queues.post(
      "/share",
      [&] {
        for (int step = 0; step < kSteps; ++step) {
          leap(kLeapBound * 3 / 4);
          queues.check_deadlines();
          note_progress();
        }
        log.add("listing done");
      },
      [&] { log.add("listing overdue"); });
  queues.post("/share", [&] { log.add("move ran"); }, [&] { log.add("move overdue"); });
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"listing done", "move ran"}));
  wait_idle(queues);
  EXPECT_EQ(log.now().size(), 2u);
}

// A task that stops making progress is overdue one bound after its last step, however long it
// ran before it.
TEST(SerialQueues, ATaskThatStopsMakingProgressIsOverdueOneBoundAfterItsLastStep) {
  Gate gate;
  Log log;
  SerialQueues queues(kLeapBound, kThreads, leap_now);
  queues.post(
      "/share",
      [&] {
        leap(kLeapBound * 3 / 4);
        note_progress();
        gate.pass();
      },
      [&] { log.add("overdue"); });
  ASSERT_TRUE(gate.wait_entered());
  leap(kLeapBound - kLeapTick);
  queues.check_deadlines();
  EXPECT_TRUE(log.now().empty()) << "overdue before a bound had passed since its last step";
  leap(kLeapTick);
  queues.check_deadlines();
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{"overdue"}));
  gate.open();
  wait_idle(queues);
}

}  // namespace
}  // namespace jorvel::runtime
