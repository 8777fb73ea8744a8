#include "runtime/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace jorvel::platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;  // only a hang reaches this

// Tasks run one at a time, in the order they were posted, on one thread that is not the
// poster's.
TEST(SerialQueue, RunsTasksInOrderOneAtATimeOffTheCallersThread) {
  constexpr int kTasks = 200;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  {
    SerialQueue queue;
    for (int i = 0; i < kTasks; ++i) {
      queue.post([&, i] {
        if (running.fetch_add(1) != 0) ++overlaps;
        // Touched only by the queue's one worker: a second worker would show as a data race
        // under ThreadSanitizer as well as in the overlap count.
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);
        running.fetch_sub(1);
      });
    }
  }  // the destructor runs what was posted
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// A task that hangs holds up only the tasks behind it: posting returns at once, and the rest run
// once it ends.
TEST(SerialQueue, AHangingTaskHoldsUpOnlyTheTasksBehindIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool first_started = false;
  std::vector<int> done;
  SerialQueue queue;
  queue.post([&] {
    std::unique_lock lock(mutex);
    first_started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    done.push_back(1);
  });
  queue.post([&] {
    std::lock_guard lock(mutex);
    done.push_back(2);
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return first_started; }));
    EXPECT_TRUE(done.empty());
  }
  EXPECT_TRUE(queue.busy());
  {
    std::unique_lock lock(mutex);
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return done.size() == 2; }));
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (queue.busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(queue.busy());
}

}  // namespace
}  // namespace jorvel::platform
