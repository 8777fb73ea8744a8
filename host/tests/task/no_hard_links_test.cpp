// The store on a file system without hard links or an exclusive rename (the test runs with a
// preloaded library that makes those calls fail as such mounts do). Writers are killed at random
// moments, over and over: a listing may never show a task file that was cut short.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>

#include "movers.hpp"
#include "support.hpp"
#include "task/folder.hpp"

namespace jorvel::task {
namespace {

// Long bodies keep each write long enough for kills to land inside it.
constexpr std::size_t kBodyBytes = 512 * 1024;
constexpr const char* kEndMarker = "<end>";
constexpr int kRounds = 60;
constexpr long kMaxKillDelayMicroseconds = 30'000;
// On a loaded machine (or under a sanitizer) a writer may need longer than the longest kill delay
// to finish its first task: then more rounds follow, each allowing it longer, so that the test
// always sees kills land both inside writes and after whole ones.
constexpr int kMaxRounds = 4 * kRounds;

TEST(NoHardLinks, TheFileSystemLooksLikeOneWithout) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "x");
  errno = 0;
  EXPECT_NE(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  EXPECT_EQ(errno, EPERM) << "run with the no-hard-links library preloaded (see CMakeLists.txt)";
  EXPECT_NE(::renameat2(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str(), RENAME_NOREPLACE), 0);
  EXPECT_EQ(errno, EINVAL);
}

[[noreturn]] void write_until_killed(const std::string& root, int seed) {
  Task task;
  task.title = "t";
  task.body = std::string(kBodyBytes, 'x') + kEndMarker;
  for (int k = 0;; ++k) {
    task.title = "t" + std::to_string(seed) + "-" + std::to_string(k);
    auto created = create(root, task);
    if (!created) ::_exit(1);
    if (k % 2 == 0) {
      auto done = archive(root, created->file);
      if (done && k % 4 == 0) (void)unarchive(root, done->file);
    }
  }
}

TEST(NoHardLinks, KilledWritersLeaveNoCutTaskListed) {
  for (const int link_errno : {EPERM, ENOSYS}) {
    ::setenv("JORVEL_NO_LINK_ERRNO", std::to_string(link_errno).c_str(), 1);
    testing::TempDir dir;
    const std::string root = dir / "shared";
    std::minstd_rand random(static_cast<unsigned>(link_errno));
    int cut = 0;
    int listed = 0;
    for (int round = 0; round < kRounds || (listed == 0 && round < kMaxRounds); ++round) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) write_until_killed(root, round);
      const long longest = kMaxKillDelayMicroseconds * (1 + std::max(0, round - kRounds + 1));
      ::usleep(static_cast<useconds_t>(random() % longest));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
      auto tasks = list(root);
      ASSERT_TRUE(tasks.ok()) << tasks.error();
      listed = std::max(listed, static_cast<int>(tasks->size()));
      for (const Task& task : *tasks) {
        if (!task.body.ends_with(kEndMarker)) {
          ++cut;
          ADD_FAILURE() << "cut short: " << task.file << " (" << task.body.size() << " bytes of body)";
        }
      }
    }
    EXPECT_EQ(cut, 0) << "errno " << link_errno;
    EXPECT_GT(listed, 0) << "the writers never finished a task";
  }
  ::unsetenv("JORVEL_NO_LINK_ERRNO");
}

// Copies completing and reopening one task, where a move claims its new name with an empty file
// and fills it with a rename.
TEST(NoHardLinks, CopiesMovingOneTaskLeaveItExactlyOnce) {
  constexpr int kMoveRounds = 300;
  constexpr auto kBudget = std::chrono::seconds(3);
  for (const int copies : {2, 3, 4}) {
    testing::TempDir dir;
    EXPECT_EQ(testing::race_movers(dir.path(), copies, kMoveRounds, kBudget), "")
        << copies << " copies";
  }
}

TEST(NoHardLinks, CopiesKilledWhileMovingOneTaskNeverLoseIt) {
  testing::TempDir dir;
  EXPECT_EQ(testing::kill_movers(dir.path(), 3, 40, 11), "");
}

}  // namespace
}  // namespace jorvel::task
