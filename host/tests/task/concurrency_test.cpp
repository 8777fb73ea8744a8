// Several copies of the program share one folder. Here several processes create, complete and
// reopen tasks in one folder at once, with every new name clashing, while another process keeps
// listing it: no task may be lost or doubled, and no half-written file may ever be listed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "movers.hpp"
#include "support.hpp"
#include "task/folder.hpp"
#include "task/members.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

constexpr int kWriters = 6;
constexpr int kTasksPerWriter = 24;
// Long bodies make a partly written file easy to tell: its end marker would be missing.
constexpr std::size_t kBodyBytes = 64 * 1024;
constexpr const char* kEndMarker = "<end>";

std::string body_for(const std::string& id) { return id + "\n" + std::string(kBodyBytes, 'x') + "\n" + kEndMarker; }

// What one task must look like wherever it is listed; empty when it is sound.
std::string fault_in(const Task& task) {
  if (!task.body.ends_with(kEndMarker)) return "partly written: " + task.file;
  const std::string id = task.body.substr(0, task.body.find('\n'));
  if (task.title != id) return "title and body differ: " + task.file;
  const bool in_inbox = task.file.starts_with("inbox/");
  if (task.status != (in_inbox ? "open" : "done")) return "status " + task.status + " in " + task.file;
  return {};
}

[[noreturn]] void child_exit(bool ok) {
  std::fflush(stderr);
  ::_exit(ok ? 0 : 1);
}

// Creates its tasks, all in the same second with the same title stem, so that every name is
// fought over; completes every second one and reopens every fourth.
bool writer(const std::string& root, int index) {
  bool ok = true;
  for (int k = 0; k < kTasksPerWriter; ++k) {
    const std::string id = "w" + std::to_string(index) + "-" + std::to_string(k);
    LocalTime time{2026, 5, 6, 7, 8, 9, static_cast<std::uint32_t>(index * 1000 + k + 1), 0};
    Task sent;
    sent.body = body_for(id);
    // Same slug for everyone: the id only differs after the first 30 characters.
    sent.title = std::string(30, 'c') + id;
    auto created = create_at(root, sent, time);
    if (!created) {
      std::fprintf(stderr, "create %s: %s\n", id.c_str(), created.error().c_str());
      ok = false;
      continue;
    }
    if (k % 2 == 0) continue;
    auto done = archive(root, created->file);
    if (!done) {
      std::fprintf(stderr, "archive %s: %s\n", created->file.c_str(), done.error().c_str());
      ok = false;
      continue;
    }
    if (k % 4 != 1) continue;
    auto reopened = unarchive(root, done->file);
    if (!reopened) {
      std::fprintf(stderr, "unarchive %s: %s\n", done->file.c_str(), reopened.error().c_str());
      ok = false;
    }
  }
  return ok;
}

bool reader(const std::string& root, const std::string& stop_file) {
  int rounds = 0;
  while (!testing::exists(stop_file) || rounds == 0) {
    ++rounds;
    auto tasks = list(root);
    if (!tasks) {
      std::fprintf(stderr, "list: %s\n", tasks.error().c_str());
      return false;
    }
    for (const Task& task : *tasks) {
      Task checked = task;
      checked.title = checked.title.substr(30);
      if (const std::string fault = fault_in(checked); !fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
      }
    }
  }
  return true;
}

TEST(SharedFolder, ConcurrentCopiesLoseAndDoubleNothing) {
  testing::TempDir dir;
  const std::string root = dir / "shared";
  const std::string stop_file = dir / "stop";

  const pid_t reader_pid = ::fork();
  ASSERT_GE(reader_pid, 0);
  if (reader_pid == 0) child_exit(reader(root, stop_file));

  std::vector<pid_t> writers;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child_exit(writer(root, i));
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  testing::write_file(stop_file, "");
  int reader_status = 0;
  ASSERT_EQ(::waitpid(reader_pid, &reader_status, 0), reader_pid);
  EXPECT_TRUE(WIFEXITED(reader_status) && WEXITSTATUS(reader_status) == 0) << "the reader saw a fault";

  auto tasks = list(root);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::map<std::string, std::vector<std::string>> files_by_id;
  for (const Task& task : *tasks) {
    Task checked = task;
    checked.title = checked.title.substr(30);
    EXPECT_EQ(fault_in(checked), "");
    files_by_id[checked.title].push_back(task.file);
  }
  for (int i = 0; i < kWriters; ++i) {
    for (int k = 0; k < kTasksPerWriter; ++k) {
      const std::string id = "w" + std::to_string(i) + "-" + std::to_string(k);
      const auto& files = files_by_id[id];
      ASSERT_EQ(files.size(), 1u) << id << " is listed " << files.size() << " times";
      const bool done = k % 2 == 1 && k % 4 != 1;
      EXPECT_EQ(files[0].starts_with("archive/"), done) << id << " at " << files[0];
    }
  }
  // Nothing but task files is left: every temporary file was moved into place or removed.
  for (const char* sub : {"inbox", "archive"}) {
    for (const std::string& name : testing::names_in(root + "/" + sub)) {
      EXPECT_TRUE(name.ends_with(".md")) << sub << "/" << name;
    }
  }
}

// Copies complete a task while others reopen it, over and over, on two tasks at once.
// However the steps of the two moves interleave, every task must stay on disk, whole, in at
// least one of the two sub-folders, and no claimed or temporary file may be left behind.
TEST(SharedFolder, CompletingAndReopeningAtOnceLosesNoTask) {
  constexpr int kTasks = 2;
  constexpr int kMoversEachWay = 4;
  constexpr int kRounds = 1000;
  constexpr auto kBudget = std::chrono::seconds(15);
  testing::TempDir dir;
  const std::string root = dir / "shared";
  auto file_of = [](const char* folder, int i) { return std::string(folder) + "/r" + std::to_string(i) + ".md"; };
  for (int i = 0; i < kTasks; ++i) {
    Task task;
    task.title = std::string(30, 'c') + "r" + std::to_string(i);
    task.created = "2026-05-06T07:08:09." + std::to_string(100 + i) + "+09:00";
    task.status = "open";
    task.body = body_for("r" + std::to_string(i));
    testing::write_file(root + "/" + file_of("inbox", i), serialize(task));
  }
  // Bounded in time as well: on a loaded machine the rounds take turns slowly.
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  std::vector<pid_t> movers;
  for (int mover = 0; mover < 2 * kMoversEachWay; ++mover) {
    const bool completing = mover % 2 == 0;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Failures are expected whenever the other copy moved the task first.
      for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        for (int i = 0; i < kTasks; ++i) {
          if (completing) {
            (void)archive(root, file_of("inbox", i));
          } else {
            (void)unarchive(root, file_of("archive", i));
          }
        }
      }
      child_exit(true);
    }
    movers.push_back(pid);
  }
  for (const pid_t pid : movers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto tasks = list(root);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::map<std::string, int> copies;
  for (const Task& task : *tasks) {
    Task checked = task;
    checked.title = checked.title.substr(30);
    EXPECT_EQ(fault_in(checked), "");
    ++copies[checked.title];
  }
  int lost = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (copies["r" + std::to_string(i)] == 0) ++lost;
  }
  EXPECT_EQ(lost, 0) << "tasks on disk nowhere after " << kRounds << " rounds";
  for (const char* sub : {"inbox", "archive"}) {
    for (const std::string& name : testing::names_in(root + "/" + sub)) {
      EXPECT_TRUE(name.ends_with(".md") && !name.starts_with("~$")) << sub << "/" << name;
    }
  }
}

// Two, three and four copies completing and reopening one task, on the system's temporary
// folder (ext4 here) and on tmpfs: however their steps interleave, the task ends on disk once.
TEST(SharedFolder, CopiesMovingOneTaskLeaveItExactlyOnce) {
  constexpr int kRounds = 300;
  constexpr auto kBudget = std::chrono::seconds(3);
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& base :
       {std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"), std::string("/dev/shm")}) {
    for (const int copies : {2, 3, 4}) {
      testing::ScratchDir dir(base);
      if (dir.path().empty()) continue;  // no tmpfs here
      EXPECT_EQ(testing::race_movers(dir.path(), copies, kRounds, kBudget), "")
          << copies << " copies on " << base;
    }
  }
}

TEST(SharedFolder, CopiesKilledWhileMovingOneTaskNeverLoseIt) {
  constexpr int kKills = 40;
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& base :
       {std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"), std::string("/dev/shm")}) {
    testing::ScratchDir dir(base);
    if (dir.path().empty()) continue;
    EXPECT_EQ(testing::kill_movers(dir.path(), 3, kKills, 7), "") << base;
  }
}

// One copy saves the member list over and over while another reads it: every read gives one of
// the lists whole, never an empty or cut-off file.
TEST(SharedFolder, MemberListIsNeverSeenHalfWritten) {
  testing::TempDir dir;
  const std::vector<Member> first(400, Member{"山田 太郎", "やまだ たろう", "🐱"});
  const std::vector<Member> second(300, Member{"佐藤", "さとう", ""});
  ASSERT_TRUE(write_members(dir.path(), first).ok());

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i) ok = write_members(dir.path(), i % 2 == 0 ? second : first).ok();
    child_exit(ok);
  }
  int reads = 0;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    auto members = read_members(dir.path());
    ASSERT_TRUE(members.ok()) << "read " << reads << ": " << members.error();
    ASSERT_TRUE(*members == first || *members == second) << "read " << reads << " gave " << members->size();
    ++reads;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"members.json"});
}

}  // namespace
}  // namespace jorvel::task
