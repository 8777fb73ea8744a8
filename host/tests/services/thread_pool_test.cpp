#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_pool.hpp"

namespace jorvel::platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;  // only a hang reaches this

// A gate that tasks wait at until the test opens it, counting who has arrived.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_arrived(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return arrived_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

TEST(ThreadPool, RunsTasksOffTheCallingThread) {
  std::thread::id ran_on;
  {
    ThreadPool pool;
    pool.spawn([&] { ran_on = std::this_thread::get_id(); });
  }
  EXPECT_NE(ran_on, std::thread::id{});
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// Two open folder pickers each block a worker; neither may wait for the other to close.
TEST(ThreadPool, BlockedTasksDoNotStarveLaterOnes) {
  constexpr int kBlocked = 6;
  Gate gate;
  ThreadPool pool(ThreadPool::Options{1, 30s});
  for (int i = 0; i < kBlocked; ++i) pool.spawn([&] { gate.arrive_and_wait(); });
  const bool all_running = gate.wait_arrived(kBlocked);
  gate.open();
  ASSERT_TRUE(all_running) << "a task waited for a blocked one";
  EXPECT_GE(pool.worker_count(), static_cast<std::size_t>(kBlocked));
}

TEST(ThreadPool, DestructionRunsEveryTaskAlreadySpawned) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool;
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPool, IdleWorkersEndDownToTheCoreAndTheRestStillServe) {
  Gate gate;
  ThreadPool pool(ThreadPool::Options{1, 20ms});
  for (int i = 0; i < 4; ++i) pool.spawn([&] { gate.arrive_and_wait(); });
  ASSERT_TRUE(gate.wait_arrived(4));
  gate.open();

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.worker_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.worker_count(), 1u);

  // Spawning again (which also joins the workers that ended) still runs tasks.
  std::atomic<bool> ran{false};
  std::mutex mutex;
  std::condition_variable done;
  pool.spawn([&] {
    std::lock_guard lock(mutex);
    ran = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, kPatience, [&] { return ran.load(); }));
}

TEST(ThreadPool, SpawnsFromManyThreadsAtOnce) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(ThreadPool::Options{2, 5ms});
    std::vector<std::thread> spawners;
    for (int t = 0; t < 4; ++t) {
      spawners.emplace_back([&] {
        for (int i = 0; i < 50; ++i) pool.spawn([&] { ++ran; });
      });
    }
    for (auto& spawner : spawners) spawner.join();
  }
  EXPECT_EQ(ran.load(), 200);
}

}  // namespace
}  // namespace jorvel::platform
