// Listings through the cache against listings that read every file: whatever happens to the
// folder between two listings, both give the same tasks in the same order, or the same error.

#include "task/list_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "task/folder.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

using testing::TempDir;
using testing::write_file;

// Beyond the coarse clock that stamps file times, so that a second write gets a new change time.
constexpr auto kPastClockTick = std::chrono::milliseconds(30);

std::string task_text(std::string_view title) {
  Task task;
  task.title = std::string(title);
  task.created = "2026-03-04T12:05:09+09:00";
  task.body = "note";
  return serialize(task);
}

timespec mtime_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

void set_mtime(const std::string& path, timespec mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A cache whose clock stands an hour ahead: no entry is ever racily clean, so only the stat
// decides whether a file is read again.
ListCache::Options settled_clock() {
  ListCache::Options options;
  options.clock = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += 3600;
    return now;
  };
  return options;
}

std::vector<std::string> titles(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const Task& task : tasks) out.push_back(task.title);
  return out;
}

struct ChangeCase {
  const char* what;
  std::function<void(const TempDir&)> change;
  // Titles of the second listing in any order; empty: only as the fresh listing gives it.
  std::vector<std::string> expected;
};

TEST(ListCacheTest, ASecondListingSeesEveryKindOfChange) {
  const ChangeCase cases[] = {
      {"an edit in place that keeps the size and the modification time, as sync tools write",
       [](const TempDir& dir) {
         const std::string path = dir / "inbox/a.md";
         const timespec mtime = mtime_of(path);
         std::this_thread::sleep_for(kPastClockTick);
         write_file(path, task_text("A-2"));  // as long as "A-1"
         set_mtime(path, mtime);
       },
       {"A-2", "B-1"}},
      {"a file replaced by rename with the same size and modification time",
       [](const TempDir& dir) {
         const std::string path = dir / "inbox/a.md";
         write_file(dir / "a.tmp", task_text("A-3"));
         set_mtime(dir / "a.tmp", mtime_of(path));
         ASSERT_EQ(::rename((dir / "a.tmp").c_str(), path.c_str()), 0);
       },
       {"A-3", "B-1"}},
      // Each entry in turn: whichever the file system lists last is caught by other rules than
      // the others.
      {"a deleted file (a)",
       [](const TempDir& dir) { ASSERT_EQ(::unlink((dir / "inbox/a.md").c_str()), 0); },
       {"B-1"}},
      {"a deleted file (b)",
       [](const TempDir& dir) { ASSERT_EQ(::unlink((dir / "inbox/b.md").c_str()), 0); },
       {"A-1"}},
      {"a new file",
       [](const TempDir& dir) { write_file(dir / "inbox/c.md", task_text("C-1")); },
       {"A-1", "B-1", "C-1"}},
      {"a new file in a new sub-folder",
       [](const TempDir& dir) { write_file(dir / "archive/c.md", task_text("C-1")); },
       {"A-1", "B-1", "C-1"}},
      {"a task file that turns into no task file",
       [](const TempDir& dir) { write_file(dir / "inbox/b.md", "no front matter"); },
       {"A-1"}},
      {"a file that turns into a folder",
       [](const TempDir& dir) {
         ASSERT_EQ(::unlink((dir / "inbox/b.md").c_str()), 0);
         std::filesystem::create_directory(dir / "inbox/b.md");
       },
       {}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "inbox/a.md", task_text("A-1"));
    write_file(dir / "inbox/b.md", task_text("B-1"));
    ListCache cache(settled_clock());
    ListGeneration before;
    ASSERT_TRUE(list(dir.path(), cache, before));
    ASSERT_TRUE(unchanged_since(dir.path(), cache, before));
    c.change(dir);
    EXPECT_FALSE(unchanged_since(dir.path(), cache, before)) << "the change was not seen without a listing";

    ListGeneration after;
    const auto cached = list(dir.path(), cache, after);
    const auto fresh = list(dir.path());
    ASSERT_EQ(static_cast<bool>(cached), static_cast<bool>(fresh));
    if (!fresh) {
      EXPECT_EQ(cached.error(), fresh.error());
      // Whatever is listed next must not pass for the listing before the failure.
      ListGeneration next;
      write_file(dir / "archive/c.md", task_text("C-1"));
      ASSERT_EQ(::rmdir((dir / "inbox/b.md").c_str()), 0);
      ASSERT_TRUE(list(dir.path(), cache, next));
      EXPECT_NE(next, before);
      continue;
    }
    EXPECT_EQ(*cached, *fresh);
    // What is made from the first listing (the reply to the page) must be made again.
    EXPECT_NE(after, before) << "a changed listing kept its generation";
    auto got = titles(*cached);
    std::sort(got.begin(), got.end());
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ListCacheTest, AnUnchangedFolderIsListedWithoutReadingAndInTheSameOrder) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) {
    write_file(dir / ((i % 4 ? "archive/" : "inbox/") + std::to_string(i) + ".md"),
               task_text("T" + std::to_string(i)));
  }
  write_file(dir / "inbox/notes.md", "no task file");
  ListCache cache(settled_clock());
  ListGeneration first_generation;
  const auto first = list(dir.path(), cache, first_generation);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.reads(), 41u);
  ListGeneration second_generation;
  const auto second = list(dir.path(), cache, second_generation);
  ASSERT_TRUE(second);
  EXPECT_EQ(cache.reads(), 41u) << "an unchanged folder was read again";
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(*second, *list(dir.path()));
  EXPECT_EQ(second_generation, first_generation);
  EXPECT_NE(first_generation.inbox, 0u);
  EXPECT_NE(first_generation.archive, first_generation.inbox);

  // Told without a listing too, and only against the generation of that listing.
  EXPECT_TRUE(unchanged_since(dir.path(), cache, second_generation));
  EXPECT_EQ(cache.reads(), 41u);
  EXPECT_FALSE(unchanged_since(dir.path(), cache, ListGeneration{}));
  EXPECT_FALSE(unchanged_since(dir.path(), cache, {first_generation.inbox, first_generation.inbox}));
  ListCache other(settled_clock());
  EXPECT_FALSE(unchanged_since(dir.path(), other, second_generation)) << "a cache that never listed the folder";
}

TEST(ListCacheTest, AFolderThatIsNotThereIsUnchangedWhileItIsNotThere) {
  TempDir dir;
  write_file(dir / "inbox/a.md", task_text("A"));
  ListCache cache(settled_clock());
  ListGeneration generation;
  ASSERT_TRUE(list(dir.path(), cache, generation));
  EXPECT_EQ(generation.archive, 0u);
  EXPECT_TRUE(unchanged_since(dir.path(), cache, generation));
  std::filesystem::create_directory(dir / "archive");
  EXPECT_FALSE(unchanged_since(dir.path(), cache, generation));
}

TEST(ListCacheTest, WhatOnlyAListingCanTellIsLeftToAListing) {
  // The store's temporary files are tidied by listings; an entry that is no plain file is never
  // remembered. With either in the folder the check says no, and the listing decides.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> add;
    bool same_generation;
  };
  const Case cases[] = {
      {"another copy's temporary file",
       [](const TempDir& dir) { write_file(dir / "inbox/~$jorvel-0123456789abcdef.tmp", "half"); }, true},
      {"a folder named like a task file",
       [](const TempDir& dir) { std::filesystem::create_directory(dir / "archive/sub.md"); }, false},
      {"a pipe named like a task file",
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "inbox/pipe.md").c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "inbox/a.md", task_text("A"));
    write_file(dir / "archive/b.md", task_text("B"));
    c.add(dir);
    ListCache cache(settled_clock());
    ListGeneration first;
    const auto listed = list(dir.path(), cache, first);
    ListGeneration second;
    const auto again = list(dir.path(), cache, second);
    ASSERT_EQ(static_cast<bool>(listed), static_cast<bool>(again));
    EXPECT_FALSE(unchanged_since(dir.path(), cache, second));
    if (listed) {
      EXPECT_EQ(second == first, c.same_generation);
    }
  }
}

TEST(ListCacheTest, FilesChangedWithinTheTimeMarginOfTheirReadingAreReadAgain) {
  // With the real clock, a file written just now is racily clean: a further change in the same
  // tick of the file system's clock would leave its stat as it is, so it is read at every
  // listing until its time stamps are older than the margin.
  TempDir dir;
  write_file(dir / "inbox/fresh.md", task_text("fresh"));
  write_file(dir / "inbox/old.md", task_text("old"));
  ListCache::Options options;
  options.racy_margin = std::chrono::seconds(3);
  timespec shift{0, 0};
  options.clock = [&shift] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += shift.tv_sec;
    return now;
  };
  ListCache cache(options);
  ListGeneration generation;
  ASSERT_TRUE(list(dir.path(), cache, generation));
  EXPECT_EQ(cache.reads(), 2u);
  EXPECT_FALSE(unchanged_since(dir.path(), cache, generation)) << "racily clean files were vouched for";
  ASSERT_TRUE(list(dir.path(), cache, generation));
  EXPECT_EQ(cache.reads(), 4u) << "files written within the margin of their reading were trusted";

  // Read once more after the margin has passed: then they are trusted.
  shift.tv_sec = 10;
  ASSERT_TRUE(list(dir.path(), cache, generation));
  EXPECT_EQ(cache.reads(), 6u);
  ASSERT_TRUE(list(dir.path(), cache, generation));
  EXPECT_EQ(cache.reads(), 6u);
  EXPECT_TRUE(unchanged_since(dir.path(), cache, generation));
}

TEST(ListCacheTest, AFileASyncToolWroteWithAnOldModificationTimeIsRacilyCleanByItsChangeTime) {
  // Sync tools write the file now and then give it the modification time it had elsewhere: only
  // the change time tells that it was written within the margin of its reading.
  TempDir dir;
  write_file(dir / "inbox/synced.md", task_text("synced"));
  set_mtime(dir / "inbox/synced.md", {std::time(nullptr) - 3600, 0});
  ListCache cache;  // the real clock
  ListGeneration generation;
  ASSERT_TRUE(list(dir.path(), cache, generation));
  ASSERT_TRUE(list(dir.path(), cache, generation));
  EXPECT_EQ(cache.reads(), 2u)
      << "a file changed just now was trusted for its old modification time";
  EXPECT_FALSE(unchanged_since(dir.path(), cache, generation));
}

// The page lists every folder it shows in turn: however many there are, an unchanged one is
// never read again while it is in use, and one no longer in use is forgotten.
TEST(ListCacheTest, FoldersInUseStayRememberedHoweverManyThereAre) {
  constexpr int kFolders = 20;
  std::vector<std::unique_ptr<TempDir>> dirs;
  for (int i = 0; i < kFolders; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    write_file(*dirs.back() / "inbox/a.md", task_text("A"));
    write_file(*dirs.back() / "archive/b.md", task_text("B"));
  }
  ListCache::Options options = settled_clock();
  auto uptime =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  options.uptime = [uptime] { return *uptime; };
  ListCache cache(options);
  for (int round = 0; round < 3; ++round) {
    for (const auto& dir : dirs) ASSERT_TRUE(list(dir->path(), cache));
    *uptime += std::chrono::seconds(5);
  }
  EXPECT_EQ(cache.reads(), 2u * kFolders) << "folders in use were read again";

  // Only the first folder in use from now on (the others checked or listed no more).
  *uptime += kForgetUnusedAfter + std::chrono::seconds(1);
  ASSERT_TRUE(list(dirs[0]->path(), cache));
  EXPECT_EQ(cache.folders(), 2u);
}

TEST(ListCacheTest, ErrorsAreMetAgainAtEveryListing) {
  TempDir dir;
  write_file(dir / "inbox/a.md", task_text("A"));
  ListCache cache(settled_clock());
  ASSERT_TRUE(list(dir.path(), cache));
  std::filesystem::create_directory(dir / "inbox/folder.md");
  for (int round = 0; round < 2; ++round) {
    const auto cached = list(dir.path(), cache);
    const auto fresh = list(dir.path());
    ASSERT_FALSE(fresh);
    ASSERT_FALSE(cached) << "round " << round;
    EXPECT_EQ(cached.error(), fresh.error());
  }
  std::filesystem::remove(dir / "inbox/folder.md");
  const auto healed = list(dir.path(), cache);
  ASSERT_TRUE(healed);
  EXPECT_EQ(titles(*healed), std::vector<std::string>{"A"});
}

TEST(ListCacheTest, FoldersWhoseStatIsNotTrustedAreReadInFull) {
  TempDir dir;
  write_file(dir / "inbox/a.md", task_text("A"));
  write_file(dir / "archive/b.md", task_text("B"));
  ListCache::Options options = settled_clock();
  options.stat_is_trusted = [](int) { return false; };
  ListCache cache(options);
  ListGeneration previous;
  for (int round = 1; round <= 3; ++round) {
    ListGeneration generation;
    ASSERT_TRUE(list(dir.path(), cache, generation));
    EXPECT_EQ(cache.reads(), 2u * round);
    // Nothing is known to be unchanged, so nothing made from a listing may be used again.
    EXPECT_NE(generation, previous);
    EXPECT_FALSE(unchanged_since(dir.path(), cache, generation));
    previous = generation;
  }
}

TEST(ListCacheTest, LocalFileSystemsAreTrusted) {
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(is_local_file_system(fd));
  ::close(fd);
}

}  // namespace
}  // namespace jorvel::task
