// Task locks as the next mover and a listing judge them: which holders are gone for certain
// (a mover killed on this machine, before it wrote who it is, before the machine restarted) and
// which must be waited for (a live mover of another machine, even one sharing this host name).
// This machine's identity comes from files of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "support.hpp"
#include "task/folder.hpp"
#include "task/move_lock.hpp"
#include "task/store_hooks.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

using testing::exists;
using testing::killed_at;
using testing::names_in;
using testing::TempDir;
using testing::write_file;

constexpr const char* kMachine = "0123456789abcdef0123456789abcdef";
constexpr const char* kOtherMachine = "fedcba9876543210fedcba9876543210";
constexpr const char* kBoot = "8d3c2b1a-0f4e-4d5c-9b6a-7e8f9a0b1c2d";
constexpr const char* kOtherBoot = "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b";
// Young: within the few seconds in which a live mover writes who it is into a new lock.
constexpr std::time_t kJustMade = 1;
// Past that, well within the minute after which any lock is broken.
constexpr std::time_t kSeconds = 20;
constexpr std::time_t kMinutes = 5 * 60;

std::string host_name() {
  std::array<char, 256> name{};
  EXPECT_EQ(::gethostname(name.data(), name.size() - 1), 0);
  return name.data();
}

// A process id that no process has: a child that has ended and been waited for.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

std::string lock_text(const std::string& machine, const std::string& boot, const std::string& host,
                      pid_t pid) {
  return "jorvel-lock 2\n" + machine + "\n" + boot + "\n" + host + "\n" + std::to_string(pid) +
         "\n";
}

// What copies wrote before locks named the machine id.
std::string old_lock_text(const std::string& host, const std::string& boot, pid_t pid) {
  return "jorvel-lock 1\n" + host + "\n" + boot + "\n" + std::to_string(pid) + "\n";
}

void set_age(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// This machine as the files in `dir` tell it, for one test: "etc-machine-id", then
// "dbus-machine-id", and "boot_id".
class ThisMachine {
 public:
  explicit ThisMachine(const TempDir& dir) {
    IdentitySources sources;
    sources.machine_id_files = {dir / "etc-machine-id", dir / "dbus-machine-id"};
    sources.boot_id_file = dir / "boot_id";
    set_identity_sources(sources);
  }
  ThisMachine(const TempDir& dir, const std::string& machine_id, const std::string& boot_id)
      : ThisMachine(dir) {
    write_file(dir / "etc-machine-id", machine_id + "\n");
    write_file(dir / "boot_id", boot_id + "\n");
  }
  ~ThisMachine() { set_identity_sources({}); }
  ThisMachine(const ThisMachine&) = delete;
  ThisMachine& operator=(const ThisMachine&) = delete;
};

struct LockCase {
  const char* what;
  std::string text;
  std::time_t age;
  bool broken;
};

// Lays every case's lock in one storage folder, lists it, and checks which locks are left.
void expect_listing_breaks(const std::vector<LockCase>& cases) {
  TempDir root;
  write_file(root / "inbox/x.md", "---\ntitle: X\nstatus: open\n---\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string lock = root / (std::string(kLockPrefix) + "case-" + std::to_string(i));
    write_file(lock, cases[i].text);
    set_age(lock, cases[i].age);
  }
  ASSERT_TRUE(list(root.path()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string lock = root / (std::string(kLockPrefix) + "case-" + std::to_string(i));
    EXPECT_EQ(!exists(lock), cases[i].broken) << cases[i].what;
  }
}

TEST(MoveLock, AHolderIsToldByMachineIdAndBootNotByHostName) {
  TempDir ids;
  const ThisMachine self(ids, kMachine, kBoot);
  const std::string host = host_name();
  const pid_t live = ::getpid();
  const pid_t dead = dead_pid();
  expect_listing_breaks({
      {"a live mover of this machine", lock_text(kMachine, kBoot, host, live), kJustMade, false},
      {"a mover of this machine that died", lock_text(kMachine, kBoot, host, dead), kJustMade,
       true},
      {"a mover of this machine before it restarted, whose pid runs again",
       lock_text(kMachine, kOtherBoot, host, live), kJustMade, true},
      {"another machine with the same host name (a cloned image), whose pid runs nowhere here",
       lock_text(kOtherMachine, kOtherBoot, host, dead), kSeconds, false},
      {"another machine with the same host name, after a minute",
       lock_text(kOtherMachine, kOtherBoot, host, live), kMinutes, true},
      {"another machine whose boot id could not be read", lock_text(kOtherMachine, "", host, dead),
       kSeconds, false},
      {"a machine that could read neither id, with the same host name",
       lock_text("", "", host, dead), kSeconds, false},
      // The older form names the machine by host name and boot id: the same boot is this very
      // machine, but another boot may be another machine of the same host name.
      {"the older form, this boot, a mover that died", old_lock_text(host, kBoot, dead), kJustMade,
       true},
      {"the older form, this boot, a live mover", old_lock_text(host, kBoot, live), kSeconds,
       false},
      {"the older form, the same host name in another boot", old_lock_text(host, kOtherBoot, dead),
       kSeconds, false},
      {"the older form, after a minute", old_lock_text(host, kOtherBoot, live), kMinutes, true},
      {"a mover killed after making its lock, before writing who it is", "", kSeconds, true},
      {"a mover that has just made its lock", "", kJustMade, false},
      {"a later form", "jorvel-lock 3\n" + std::string(kMachine) + "\n", kSeconds, false},
  });
}

TEST(MoveLock, WhereNeitherIdCanBeReadTheHostNameTellsTheMachine) {
  TempDir ids;
  const ThisMachine self(ids);
  const std::string host = host_name();
  const pid_t dead = dead_pid();
  expect_listing_breaks({
      {"a mover of this host that died", lock_text("", "", host, dead), kJustMade, true},
      {"a mover of another host", lock_text("", "", host + "-other", dead), kSeconds, false},
      {"a machine with ids, whatever its host name", lock_text(kMachine, kBoot, host, dead),
       kSeconds, false},
  });
}

TEST(MoveLock, AMachineIdFileWithoutAnIdIsPassedOver) {
  TempDir ids;
  const ThisMachine self(ids);
  // Early in a machine's first boot the file holds "uninitialized": the next one tells.
  write_file(ids / "etc-machine-id", "uninitialized\n");
  write_file(ids / "dbus-machine-id", std::string(kMachine) + "\n");
  write_file(ids / "boot_id", std::string(kBoot) + "\n");
  const pid_t dead = dead_pid();
  expect_listing_breaks({
      {"a mover of this machine that died, from before a restart",
       lock_text(kMachine, kOtherBoot, host_name(), dead), kJustMade, true},
  });
}

// A mover killed between making its lock and writing who it is leaves an empty lock: the next
// mover breaks it instead of answering "Device or resource busy" for a minute.
TEST(MoveLock, AnEmptyLockOfAKilledMoverDoesNotHoldTheTaskUp) {
  TempDir root;
  write_file(root / "inbox/x.md", "---\ntitle: X\nstatus: open\n---\n");
  ASSERT_TRUE(killed_at(StoreStep::kLocked, [&] { (void)archive(root.path(), "inbox/x.md"); }));
  std::vector<std::string> locks;
  for (const std::string& name : names_in(root.path())) {
    if (is_lock_name(name)) locks.push_back(root / name);
  }
  ASSERT_EQ(locks.size(), 1u) << "the killed mover left no lock";
  // As the mover would have left it killed a moment earlier: made, nothing written yet.
  ASSERT_EQ(::truncate(locks[0].c_str(), 0), 0);
  set_age(locks[0], kSeconds);

  const auto moved = archive(root.path(), "inbox/x.md");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"archive", "inbox"}));
  EXPECT_TRUE(exists(root / "archive/x.md"));
}

}  // namespace
}  // namespace jorvel::task
