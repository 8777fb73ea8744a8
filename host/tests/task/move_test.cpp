// Completing and reopening while other copies of the program and people change the same files,
// replayed at the exact step of a move through the store's hooks: each case is a race that once
// lost or doubled a task.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "move_support.hpp"
#include "support.hpp"
#include "task/folder.hpp"
#include "task/store_hooks.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

using testing::everything;
using testing::exists;
using testing::Hooks;
using testing::kChangedMeanwhile;
using testing::kNoSuchFile;
using testing::killed_at;
using testing::once_at;
using testing::read_file;
using testing::save_by_rename;
using testing::task_text;
using testing::TempDir;
using testing::Tree;
using testing::tree_of;
using testing::write_file;

// Past the age at which a claim is settled by a listing, and at which a lock or an empty
// placeholder is a dead copy's.
constexpr std::time_t kTwoHours = 2 * 60 * 60;

std::time_t later(std::time_t seconds) { return std::time(nullptr) + seconds; }

void set_mtime(const std::string& path, timespec mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void set_age(const std::string& path, std::time_t seconds) {
  set_mtime(path, {std::time(nullptr) - seconds, 0});
}

// Removes the file at `path` and writes `text` there with the old file's size and modification
// time, into a new file that gets the old one's inode number where the file system gives it
// again (ext4 gives a freed number to the next file at once; tmpfs never). Whether it did.
bool replace_reusing_inode(const std::string& path, const std::string& text) {
  constexpr int kTries = 64;
  struct stat old {};
  EXPECT_EQ(::stat(path.c_str(), &old), 0);
  EXPECT_EQ(static_cast<std::size_t>(old.st_size), text.size()) << "the sizes must match";
  EXPECT_EQ(::unlink(path.c_str()), 0);
  std::vector<std::string> others;
  bool reused = false;
  for (int k = 0; k < kTries && !reused; ++k) {
    const std::string candidate = path + ".new" + std::to_string(k);
    write_file(candidate, text);
    struct stat info {};
    EXPECT_EQ(::stat(candidate.c_str(), &info), 0);
    reused = info.st_ino == old.st_ino;
    others.push_back(candidate);
  }
  // The last one is the one reused, when any was; else any of them stands for the edit.
  EXPECT_EQ(::rename(others.back().c_str(), path.c_str()), 0);
  others.pop_back();
  for (const std::string& other : others) ::unlink(other.c_str());
  set_mtime(path, old.st_mtim);
  return reused;
}

TEST(MoveRace, AnEditSavedWhileTheTaskIsMovedIsKeptAndTheMoveAnswersAnError) {
  struct Case {
    const char* what;
    bool reopen;
    // Changes the source (at `path`) while the move holds at `step`; gives the text that must
    // stand in the end.
    std::function<std::string(const std::string& path)> edit;
    // Right after placing the new file, or once the source is taken away under a claim (`path`
    // is then the claimed file), the last moment before it is compared with what was read.
    StoreStep step = StoreStep::kPlaced;
  };
  const Case cases[] = {
      {"an editor saving twice by rename, so that the freed inode number comes back", false,
       [](const std::string& path) {
         save_by_rename(path, task_text("edited once"));
         save_by_rename(path, task_text("edited twice"));
         return task_text("edited twice");
       }},
      {"a sync tool writing in place with the same size and modification time", false,
       [](const std::string& path) {
         struct stat info {};
         EXPECT_EQ(::stat(path.c_str(), &info), 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         write_file(path, task_text("X-2"));  // as long as "X-1"
         set_mtime(path, info.st_mtim);
         return task_text("X-2");
       }},
      {"an edit in place that changes the size", false,
       [](const std::string& path) {
         write_file(path, task_text("a longer title"));
         return task_text("a longer title");
       }},
      {"an editor saving by rename while the task is reopened", true,
       [](const std::string& path) {
         save_by_rename(path, task_text("edited", "done"));
         return task_text("edited", "done");
       }},
      // The change time of the claimed file was looked at before the claim, which changes it:
      // only its size and modification time tell these.
      {"a tool that holds the file open writing in place after it was claimed, longer", false,
       [](const std::string& path) {
         write_file(path, task_text("a longer title"));
         return task_text("a longer title");
       },
       StoreStep::kSourceClaimed},
      {"a tool that holds the file open writing in place after it was claimed, as long", false,
       [](const std::string& path) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         write_file(path, task_text("X-2"));
         return task_text("X-2");
       },
       StoreStep::kSourceClaimed},
      // Only a freed inode can come back: while the move keeps the source open, it cannot.
      {"a new file given the claimed file's inode number, size and modification time", false,
       [](const std::string& path) {
         EXPECT_FALSE(replace_reusing_inode(path, task_text("X-2")))
             << "the inode of the file read was freed before it was compared";
         return task_text("X-2");
       },
       StoreStep::kSourceClaimed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string from = c.reopen ? "archive" : "inbox";
    const std::string source = dir / (from + "/x.md");
    write_file(source, task_text("X-1", c.reopen ? "done" : "open"));
    std::string expected;
    Hooks hooks({.at = once_at(c.step,
                               [&](const std::string& path) {
                                 expected = c.edit(c.step == StoreStep::kPlaced ? source : path);
                               }),
                 .now = {}});
    const auto moved =
        c.reopen ? unarchive(dir.path(), from + "/x.md") : archive(dir.path(), from + "/x.md");
    ASSERT_FALSE(moved) << "the move went on over the edit";
    EXPECT_EQ(moved.error(), kChangedMeanwhile);
    // Once, where it was, with no claim, lock or copy left anywhere.
    EXPECT_EQ(everything(dir), std::vector<std::string>{from + "/x.md"});
    EXPECT_EQ(read_file(source), expected);
  }
}

TEST(MoveRace, ASourceGoneWhenItIsClaimedLeavesNoNewCopy) {
  struct Case {
    const char* what;
    bool earlier_copy;  // the destination already held the task (a move that died half-way)
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"removed by hand while the new file was written", false, {}},
      // The copy that the move replaced was the task's only other one: it stays.
      {"removed by hand while an earlier copy stood at the destination", true, {"archive/x.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "inbox/x.md", task_text("X"));
    if (c.earlier_copy) write_file(dir / "archive/x.md", task_text("X", "done"));
    Hooks hooks({.at = once_at(StoreStep::kPlaced,
                               [&](const std::string&) {
                                 ASSERT_EQ(::unlink((dir / "inbox/x.md").c_str()), 0);
                               }),
                 .now = {}});
    const auto moved = archive(dir.path(), "inbox/x.md");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), kNoSuchFile);
    EXPECT_EQ(everything(dir), c.left);
  }
}

// On a file system without hard links or an exclusive rename, a move claims its new name with an
// empty file and renames the finished one over it: another copy that meets the empty file meets a
// move in progress, not another task.
TEST(MoveRace, AnotherCopysEmptyPlaceholderIsAMoveInProgress) {
  struct Case {
    const char* what;
    bool filled;  // the other copy finishes its move while this one looks
  };
  const Case cases[] = {
      {"filled by its copy a moment later", true},
      {"left by a copy that died before filling it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "inbox/x.md", task_text("X"));
    write_file(dir / "archive/x.md", "");
    Hooks hooks({.at = once_at(StoreStep::kPlaceholderSeen,
                               [&](const std::string& path) {
                                 if (c.filled) save_by_rename(path, task_text("X", "done"));
                               }),
                 .now = {}});
    const auto moved = archive(dir.path(), "inbox/x.md");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->file, "archive/x.md");
    EXPECT_EQ(everything(dir), std::vector<std::string>{"archive/x.md"});
    EXPECT_EQ(read_file(dir / "archive/x.md"), task_text("X", "done"));
  }
}

TEST(MoveRace, ANameFoundTakenAndGoneAgainIsNotAnotherTask) {
  TempDir dir;
  write_file(dir / "inbox/x.md", task_text("X"));
  write_file(dir / "archive/x.md", task_text("X", "done"));
  // Gone between the try that found it taken and the look at what holds it: another copy
  // reopened it just then.
  Hooks hooks({.at = once_at(StoreStep::kNameTaken,
                             [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }),
               .now = {}});
  const auto moved = archive(dir.path(), "inbox/x.md");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(everything(dir), std::vector<std::string>{"archive/x.md"});
}

// Two copies moving one task: the second waits for the first, then finds the task where the
// first left it, never half-way.
TEST(MoveRace, MovesOfOneTaskTakeTurns) {
  struct Case {
    const char* what;
    bool second_reopens;  // else it completes too
    const char* second_error;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"two copies completing it", false, kNoSuchFile, {"archive/x.md"}},
      {"one completing it while another reopens it", true, nullptr, {"inbox/x.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "inbox/x.md", task_text("X"));
    if (c.second_reopens) write_file(dir / "archive/x.md", task_text("X", "done"));
    std::mutex mutex;
    std::vector<std::thread::id> locked;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::thread::id first_id = std::this_thread::get_id();
    Hooks hooks({.at =
                     [&](StoreStep step, const std::string&) {
                       if (step == StoreStep::kLocked) {
                         std::lock_guard lock(mutex);
                         locked.push_back(std::this_thread::get_id());
                       }
                       if (step == StoreStep::kPlaced && std::this_thread::get_id() == first_id)
                         released.wait();
                     },
                 .now = {}});
    std::promise<Result<Task>> second_result;
    std::thread first_releaser;
    std::thread second([&] {
      // Started once the first copy holds right after placing its new file.
      while (true) {
        {
          std::lock_guard lock(mutex);
          if (!locked.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      second_result.set_value(c.second_reopens ? unarchive(dir.path(), "archive/x.md")
                                               : archive(dir.path(), "inbox/x.md"));
    });
    first_releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      {
        std::lock_guard lock(mutex);
        EXPECT_EQ(locked.size(), 1u) << "the second copy went on while the first was half-way";
      }
      release.set_value();
    });
    // In the first copy's own, when the second reopens, the earlier copy in archive is replaced.
    const auto first = archive(dir.path(), "inbox/x.md");
    first_releaser.join();
    second.join();
    ASSERT_TRUE(first) << first.error();
    const auto second_moved = second_result.get_future().get();
    if (c.second_error != nullptr) {
      ASSERT_FALSE(second_moved);
      EXPECT_EQ(second_moved.error(), c.second_error);
    } else {
      ASSERT_TRUE(second_moved) << second_moved.error();
    }
    EXPECT_EQ(everything(dir), c.left);
  }
}

// What a listing does with the claim of a move whose copy died between claiming its source and
// removing it: remove it when the task already stands (the move had put it in place), else put
// it back under its own name.
TEST(MoveRace, AListingSettlesAStaleClaimOnce) {
  const std::string old_claim = "inbox/~$jorvel-claim-1000000000-0123abcd";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"the task stands done in archive",
       {{old_claim + "/x.md", task_text("X")}, {"archive/x.md", task_text("X", "done")}},
       {"archive/x.md"}},
      {"the task stands in the same folder",
       {{old_claim + "/x.md", task_text("X")}, {"inbox/x.md", task_text("X")}},
       {"inbox/x.md"}},
      {"the task stands nowhere", {{old_claim + "/x.md", task_text("X")}}, {"inbox/x.md"}},
      {"a claim of the older form, a file named after its task",
       {{"inbox/~$jorvel-claim-1000000000-0123abcd-x.md", task_text("X")}},
       {"inbox/x.md"}},
      {"an empty placeholder", {{old_claim + "/x.md", ""}}, {}},
      {"a claim folder that holds nothing", {{old_claim + "/", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directories(dir / "archive");
    for (const auto& [name, text] : c.files) {
      if (name.ends_with('/')) {
        std::filesystem::create_directories(dir / name);
      } else {
        write_file(dir / name, text);
      }
    }
    ASSERT_TRUE(list(dir.path()));
    EXPECT_EQ(everything(dir), c.left);
  }
}

// A stale claim whose name another file holds now is put beside it, once: left claimed, it would
// be taken afresh by every listing, minute after minute (in a synced folder a removal and a new
// entry on every machine each time), and an edit in it would never be seen.
TEST(MoveRace, AStaleClaimWhoseNameIsHeldIsPutBesideItOnce) {
  const std::string claim = "inbox/~$jorvel-claim-1000000000-0123abcd";
  struct Case {
    const char* what;
    std::string claimed;
    std::string holder;
  };
  const Case cases[] = {
      {"another task holds its name", task_text("X"),
       task_text("another X", "open", "2026-01-01T00:00:00+09:00")},
      {"an older copy of the same task holds its name, the claim the edited one",
       task_text("X edited"), task_text("X")},
      {"the edited copy holds its name, the claim an older one", task_text("X"),
       task_text("X edited")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / (claim + "/x.md"), c.claimed);
    write_file(dir / "archive/x.md", task_text("X", "done", "2025-01-01T00:00:00+09:00"));
    write_file(dir / "inbox/x.md", c.holder);
    for (int listing = 0; listing < 2; ++listing) {
      Hooks hooks({.at = {}, .now = [=] { return later(kTwoHours * listing); }});
      ASSERT_TRUE(list(dir.path()));
      EXPECT_EQ(everything(dir),
                (std::vector<std::string>{"archive/x.md", "inbox/x-2.md", "inbox/x.md"}));
    }
    EXPECT_EQ(read_file(dir / "inbox/x.md"), c.holder);
    EXPECT_EQ(read_file(dir / "inbox/x-2.md"), c.claimed);
  }
}

TEST(MoveRace, AFreshClaimBelongsToAMoveInProgressAndIsLeftAlone) {
  TempDir dir;
  const std::string claim =
      "inbox/~$jorvel-claim-" + std::to_string(std::time(nullptr)) + "-0123abcd";
  write_file(dir / (claim + "/x.md"), task_text("X"));
  ASSERT_TRUE(list(dir.path()));
  EXPECT_EQ(everything(dir), std::vector<std::string>{claim});
  EXPECT_TRUE(exists(dir / (claim + "/x.md")));
}

// A copy killed (kill -9) at each step of a move, then a listing long after: the task is on disk
// at least once, twice only when the copy died between writing the new file and taking the
// source, never twice in one sub-folder and never left under a hidden name.
TEST(MoveRace, ACopyKilledAtAnyStepLeavesTheTaskOnDisk) {
  // As long as a file name can be: a claim must keep all of it.
  const std::string long_name = std::string(252, 'n') + ".md";
  struct Case {
    StoreStep step;
    const char* what;
    std::vector<std::string> left;
    std::string name = "x.md";
    bool remove_destination = false;  // as a person would before the listing
  };
  const Case cases[] = {
      {StoreStep::kLocked, "holding the lock", {"inbox/x.md"}},
      {StoreStep::kSourceRead, "after reading", {"inbox/x.md"}},
      {StoreStep::kPlaced, "after writing the new file", {"archive/x.md", "inbox/x.md"}},
      {StoreStep::kSourceClaimed, "after claiming the source", {"archive/x.md"}},
      {StoreStep::kSourceClaimed,
       "after claiming a source of a 255-byte name whose new file then went",
       {"inbox/" + long_name},
       long_name,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / ("inbox/" + c.name), task_text("X"));
    ASSERT_TRUE(killed_at(c.step, [&] { (void)archive(dir.path(), "inbox/" + c.name); }))
        << "the copy was not killed at the step";
    if (c.remove_destination) std::filesystem::remove(dir / ("archive/" + c.name));
    Hooks hooks({.at = {}, .now = [] { return later(kTwoHours); }});
    ASSERT_TRUE(list(dir.path()));
    EXPECT_EQ(everything(dir), c.left);
  }
}

// A listing killed while it puts back a stale claim: the next one finishes the work, once.
TEST(MoveRace, AListingKilledWhileSettlingAClaimLeavesItForTheNext) {
  TempDir dir;
  write_file(dir / "inbox/~$jorvel-claim-1000000000-0123abcd/x.md", task_text("X"));
  ASSERT_TRUE(killed_at(StoreStep::kStaleClaimTaken, [&] { (void)list(dir.path()); }));
  Hooks hooks({.at = {}, .now = [] { return later(kTwoHours); }});
  ASSERT_TRUE(list(dir.path()));
  ASSERT_TRUE(list(dir.path()));
  EXPECT_EQ(everything(dir), std::vector<std::string>{"inbox/x.md"});
}

TEST(MoveRace, EmptyPlaceholdersLeftLongAgoAreRemoved) {
  TempDir dir;
  const struct {
    const char* name;
    const char* text;
    std::time_t age;
    bool kept;
  } cases[] = {
      {"inbox/dead.md", "", kTwoHours, false},
      {"archive/dead.md", "", kTwoHours, false},
      {"inbox/in-progress.md", "", 10 * 60, true},  // another copy may fill it yet
      {"inbox/notes.md", "no task file", kTwoHours, true},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.text);
    set_age(dir / c.name, c.age);
  }
  ASSERT_TRUE(list(dir.path()));
  for (const auto& c : cases) EXPECT_EQ(exists(dir / c.name), c.kept) << c.name;
}

TEST(MoveRace, ALockWhoseHolderDiedIsBroken) {
  TempDir dir;
  write_file(dir / "inbox/x.md", task_text("X"));
  // A copy killed while it held the lock of x.md.
  ASSERT_TRUE(killed_at(StoreStep::kLocked, [&] { (void)archive(dir.path(), "inbox/x.md"); }));
  ASSERT_EQ(everything(dir).size(), 2u) << "the dead copy left no lock";
  const auto started = std::chrono::steady_clock::now();
  const auto moved = archive(dir.path(), "inbox/x.md");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "waited for a dead copy";
  EXPECT_EQ(everything(dir), std::vector<std::string>{"archive/x.md"});
}

// A listing leaves the stale claim of a task alone while a live move of that task holds its lock:
// here a move that finds its source edited puts it back under its own name, which the stale
// claim's older copy would otherwise have taken.
TEST(MoveRace, AStaleClaimIsNotSettledWhileAMoveOfItsTaskHoldsTheLock) {
  TempDir dir;
  const std::string claim = "inbox/~$jorvel-claim-1000000000-0123abcd";
  write_file(dir / (claim + "/x.md"), task_text("X older"));
  write_file(dir / "inbox/x.md", task_text("X"));
  std::vector<std::string> while_held;
  Hooks hooks({.at =
                   [&](StoreStep step, const std::string&) {
                     if (step == StoreStep::kPlaced && while_held.empty()) {
                       save_by_rename(dir / "inbox/x.md", task_text("X edited"));
                     } else if (step == StoreStep::kSourceClaimed && while_held.empty()) {
                       EXPECT_TRUE(list(dir.path()));
                       while_held = everything(dir);
                     }
                   },
               .now = {}});
  const auto moved = archive(dir.path(), "inbox/x.md");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kChangedMeanwhile);
  EXPECT_NE(std::find(while_held.begin(), while_held.end(), claim), while_held.end())
      << "settled while the move held the task's lock";
  EXPECT_EQ(read_file(dir / "inbox/x.md"), task_text("X edited"));
  ASSERT_TRUE(list(dir.path()));
  EXPECT_EQ(tree_of(dir.path()),
            (Tree{{"inbox/x-2.md", task_text("X older")}, {"inbox/x.md", task_text("X edited")}}));
}

}  // namespace
}  // namespace jorvel::task
