#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/thread_pool.hpp"

namespace jorvel::runtime {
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

// Sanitizers reserve their shadow memory up front and fail under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Makes std::thread throw from now on, as it does when the system runs out of threads: the
// address space is capped just above what the process uses, so that no new stack can be mapped,
// and the stacks that the C library keeps from ended threads are taken by threads that wait
// until the object ends.
class NoNewThreads {
 public:
  NoNewThreads() {
    std::ifstream status("/proc/self/status");
    long size_kb = -1;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) size_kb = std::stol(line.substr(7));
    }
    const rlimit limit{static_cast<rlim_t>(size_kb + 2048) * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    for (int i = 0; i < kMaxCached; ++i) {
      try {
        cached_.emplace_back([this] { hold_.arrive_and_wait(); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }
  ~NoNewThreads() {
    hold_.open();
    for (auto& thread : cached_) thread.join();
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  static constexpr int kMaxCached = 1000;
  Gate hold_;
  std::vector<std::thread> cached_;
};

// Runs `body` in a child process and gives its exit status (0 when it held).
int in_child(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ::_exit(2);  // an exception escaped spawn()
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// spawn() is called from the event loop (pick_folder), where an exception would end the program.
// Without a thread to run it the task is released, so that a responder it holds answers its call.
TEST(ThreadPool, NoThreadToBeHadReleasesTheTaskInsteadOfThrowing) {
  if (kSanitized) GTEST_SKIP() << "needs an address-space limit";
  EXPECT_EQ(in_child([] {
              auto released = std::make_shared<bool>(false);
              struct Guard {
                std::shared_ptr<bool> flag;
                ~Guard() {
                  if (flag) *flag = true;
                }
              };
              ThreadPool pool;
              NoNewThreads no_threads;
              auto guard = std::make_shared<Guard>(Guard{released});
              pool.spawn([guard] {});
              guard.reset();
              return *released && pool.worker_count() == 0;
            }),
            0);
}

// With a worker alive, the task waits for it instead.
TEST(ThreadPool, NoThreadToBeHadLeavesTheTaskToABusyWorker) {
  if (kSanitized) GTEST_SKIP() << "needs an address-space limit";
  EXPECT_EQ(in_child([] {
              Gate gate;
              std::atomic<bool> ran{false};
              ThreadPool pool;
              pool.spawn([&] { gate.arrive_and_wait(); });
              if (!gate.wait_arrived(1)) return false;
              NoNewThreads no_threads;
              bool threw = false;
              try {
                pool.spawn([&] { ran = true; });
              } catch (...) {
                threw = true;
              }
              gate.open();  // before any return: the pool's end waits for the blocked worker
              if (threw) return false;
              const auto deadline = std::chrono::steady_clock::now() + kPatience;
              while (!ran && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
              }
              return ran.load();
            }),
            0);
}

}  // namespace
}  // namespace jorvel::runtime
