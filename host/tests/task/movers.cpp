#include "movers.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "support.hpp"
#include "task/folder.hpp"
#include "task/store_hooks.hpp"
#include "task/task_file.hpp"

namespace jorvel::task::testing {
namespace {

// A long body makes a partly written file easy to tell: its end marker would be missing.
constexpr std::size_t kBodyBytes = 64 * 1024;
constexpr const char* kEndMarker = "<end>";
constexpr const char* kCreated = "2026-05-06T07:08:09.5+09:00";
constexpr long kMaxKillDelayMicroseconds = 20'000;
// Past every age at which leftovers of a dead copy are settled by a listing.
constexpr std::time_t kLongAfter = 2 * 60 * 60;
constexpr int kMaxExitCount = 255;

void write_task(const std::string& root) {
  Task task;
  task.title = "X";
  task.status = "open";
  task.created = kCreated;
  task.body = std::string(kBodyBytes, 'x') + kEndMarker;
  write_file(root + "/inbox/x.md", serialize(task));
}

[[noreturn]] void move_until(const std::string& root, bool completing, int rounds,
                             std::chrono::steady_clock::time_point deadline) {
  // A round is a move made: tries that find the task moved already (they fail, as expected) are
  // not counted.
  int moved = 0;
  while (moved < rounds && std::chrono::steady_clock::now() < deadline) {
    const bool done =
        completing ? archive(root, "inbox/x.md").ok() : unarchive(root, "archive/x.md").ok();
    if (done) ++moved;
  }
  // The moves made, as far as an exit status can tell them.
  ::_exit(std::min(moved, kMaxExitCount));
}

std::vector<pid_t> start_movers(const std::string& root, int copies, int rounds,
                                std::chrono::steady_clock::time_point deadline) {
  std::vector<pid_t> pids;
  for (int copy = 0; copy < copies; ++copy) {
    const pid_t pid = ::fork();
    if (pid == 0) move_until(root, copy % 2 == 0, rounds, deadline);
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

// What stands in the folder: the task's copies per sub-folder and every name that is no task file.
struct Found {
  int inbox = 0;
  int archive = 0;
  std::string faults;
};

Found look(const std::string& root) {
  Found found;
  auto tasks = list(root);
  if (!tasks) {
    found.faults += "list: " + tasks.error() + "; ";
    return found;
  }
  for (const Task& task : *tasks) {
    if (task.created != kCreated || !task.body.ends_with(kEndMarker))
      found.faults += "cut or foreign: " + task.file + "; ";
    const bool in_inbox = task.file.starts_with("inbox/");
    if (task.status != (in_inbox ? "open" : "done"))
      found.faults += "status " + task.status + " in " + task.file + "; ";
    ++(in_inbox ? found.inbox : found.archive);
  }
  for (const std::string& name : names_in(root)) {
    if (name != "inbox" && name != "archive") found.faults += "left in the folder: " + name + "; ";
  }
  for (const char* sub : {"inbox", "archive"}) {
    for (const std::string& name : names_in(root + "/" + sub)) {
      if (name != "x.md") found.faults += std::string("left: ") + sub + "/" + name + "; ";
    }
  }
  return found;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& base) {
  std::string pattern = base + "/jorvel-store-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string race_movers(const std::string& root, int copies, int rounds,
                        std::chrono::milliseconds budget) {
  write_task(root);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  int moves = 0;
  for (const pid_t pid : start_movers(root, copies, rounds, deadline)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "a copy died";
    moves += WEXITSTATUS(status);
  }
  const Found found = look(root);
  std::string faults = found.faults;
  // However slow the machine, the copies must have moved the task back and forth.
  if (moves < copies) faults += "only " + std::to_string(moves) + " moves made; ";
  if (found.inbox + found.archive != 1) {
    faults += "on disk " + std::to_string(found.inbox) + " times open and " +
              std::to_string(found.archive) + " times done; ";
  }
  return faults;
}

std::string kill_movers(const std::string& root, int copies, int kills, unsigned seed) {
  write_task(root);
  std::minstd_rand random(seed);
  std::string faults;
  for (int kill = 0; kill < kills && faults.empty(); ++kill) {
    const auto pids =
        start_movers(root, copies, 1'000'000, std::chrono::steady_clock::time_point::max());
    ::usleep(static_cast<useconds_t>(random() % kMaxKillDelayMicroseconds));
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    Found found;
    {
      set_store_hooks({.at = {}, .now = [] { return std::time(nullptr) + kLongAfter; }});
      (void)list(root);
      found = look(root);
      set_store_hooks({});
    }
    faults += found.faults;
    if (found.inbox + found.archive == 0) faults += "lost; ";
    if (found.inbox > 1 || found.archive > 1) faults += "twice in one sub-folder; ";
    // Twice, open and done, when a copy died between writing the new file and removing the
    // source; removed by hand so that the next kill starts from one copy again.
    if (found.inbox == 1 && found.archive == 1) std::filesystem::remove(root + "/archive/x.md");
    if (!faults.empty()) faults.insert(0, "kill " + std::to_string(kill) + ": ");
  }
  return faults;
}

}  // namespace jorvel::task::testing
