// task::list on folders of 1,000 and 10,000 task files, side by side with a baseline that only
// lists the same folder and reads every file whole. The last lines print list time / baseline
// time for each size; the goal is at most 1.5. A second listing of an unchanged folder through
// the listing cache, and the check that answers an unchanged folder's poll without one, are
// compared with their own floor: one directory read and one stat per file. An unchanged folder on
// a network share, polled as the dispatcher polls it (the check, then a listing through the cache
// that trusts no stat there and reads every file, then the reply's text), is compared with
// opening and reading its files whole; and the progress reports a listing makes, one per file,
// with the listing.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "base/progress.hpp"
#include "task/list_cache.hpp"
#include "task/store.hpp"

namespace {

constexpr int kSizes[] = {1000, 10000};
// A team's share after a year or so of requests.
constexpr int kShareTasks = 3000;

// A folder of `count` task files in "inbox", like the ones the program writes, kept for the run.
class TaskFolder {
 public:
  // The last `done` of them in "archive" instead, as completed requests.
  explicit TaskFolder(int count, int done = 0) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/jorvel-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    const std::string inbox = root_ + "/inbox";
    const std::string archive = root_ + "/archive";
    std::filesystem::create_directory(inbox);
    if (done > 0) std::filesystem::create_directory(archive);
    for (int i = 0; i < count; ++i) {
      jorvel::task::LocalTime time{2026, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i / 60) % 60,
                                   static_cast<std::uint32_t>(i) * 1000, 9 * 3600};
      jorvel::task::Task task{"", "佐藤 花子", "鈴木 一郎", "見積書の確認 No." + std::to_string(i), "2026-02-15",
                              "https://example.com/docs/" + std::to_string(i), "", "",
                              "先方から届いた見積書を確認して、\n問題がなければ承認してください。\n"
                              "- 金額\n- 納期\n- 支払条件\n"};
      // Written directly: the names and text that task::create gives, without its flushes to
      // disk, which would make setting up 10,000 files slow.
      task.created = jorvel::task::rfc3339(time);
      const bool is_done = i >= count - done;
      if (done > 0) task.status = is_done ? "done" : "open";
      const std::string name = "task_" + jorvel::task::file_stamp(time) + "_" +
                               jorvel::task::slug(task.title) + "-" + std::to_string(i) + ".md";
      std::ofstream out((is_done ? archive : inbox) + "/" + name, std::ios::binary);
      out << jorvel::task::serialize(task);
      if (!out) throw std::runtime_error("cannot write " + name);
    }
  }
  ~TaskFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

TaskFolder& folder(int count) {
  static std::map<int, std::unique_ptr<TaskFolder>> folders;
  auto& slot = folders[count];
  if (!slot) slot = std::make_unique<TaskFolder>(count);
  return *slot;
}

// The files in each of the folders that the page lists in turn, half of them done.
constexpr int kFilesPerShownFolder = 600;
constexpr int kDonePerShownFolder = 300;
constexpr int kShownFolders[] = {1, 8, 9, 20};

// The `index`th of the storage folders that a user with many of them has, all of one size.
TaskFolder& shown_folder(int index) {
  static std::map<int, std::unique_ptr<TaskFolder>> folders;
  auto& slot = folders[index];
  if (!slot) slot = std::make_unique<TaskFolder>(kFilesPerShownFolder, kDonePerShownFolder);
  return *slot;
}

// What any listing has to do at least: list the folder, open and read each file whole.
std::size_t read_all(const std::string& dir_path, std::string& buffer) {
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return 0;
  std::size_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    ::fstat(fd, &info);
    buffer.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t length = 0;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data() + length, buffer.size() - length);
      if (n <= 0) break;
      length += static_cast<std::size_t>(n);
      if (length == buffer.size()) buffer.resize(buffer.size() * 2);
    }
    ::close(fd);
    total += length;
  }
  ::closedir(dir);
  return total;
}

void BM_ReadOnly(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::string inbox = folder(count).root() + "/inbox";
  std::string buffer;
  for (auto _ : state) benchmark::DoNotOptimize(read_all(inbox, buffer));
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_List(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::string& root = folder(count).root();
  for (auto _ : state) {
    auto tasks = jorvel::task::list(root);
    if (!tasks || tasks->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(tasks->data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// What any listing that trusts unchanged files has to do at least: list the folder, stat each file.
std::size_t stat_all(const std::string& dir_path) {
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return 0;
  std::size_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) total += static_cast<std::size_t>(info.st_size);
  }
  ::closedir(dir);
  return total;
}

void BM_StatOnly(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::string inbox = folder(count).root() + "/inbox";
  for (auto _ : state) benchmark::DoNotOptimize(stat_all(inbox));
  state.SetItemsProcessed(state.iterations() * count);
}

// The files were written moments ago; a clock an hour ahead treats them as a poll does files
// written more than the racy margin before: trusted while their stat is unchanged.
jorvel::task::ListCache::Options settled_options() {
  jorvel::task::ListCache::Options options;
  options.clock = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += 3600;
    return now;
  };
  return options;
}

void BM_ListUnchanged(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::string& root = folder(count).root();
  jorvel::task::ListCache cache(settled_options());
  if (!jorvel::task::list(root, cache)) state.SkipWithError("listing failed");
  const std::size_t reads = cache.reads();
  for (auto _ : state) {
    auto tasks = jorvel::task::list(root, cache);
    if (!tasks || tasks->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(tasks->data());
  }
  if (cache.reads() != reads) state.SkipWithError("an unchanged file was read again");
  state.SetItemsProcessed(state.iterations() * count);
}

// What an unchanged folder's poll costs the host: the check that it holds what the last listing
// found, after which the reply made then is sent again.
void BM_CheckUnchanged(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::string& root = folder(count).root();
  jorvel::task::ListCache cache(settled_options());
  jorvel::task::ListGeneration generation;
  if (!jorvel::task::list(root, cache, generation)) state.SkipWithError("listing failed");
  for (auto _ : state) {
    if (!jorvel::task::unchanged_since(root, cache, generation)) {
      state.SkipWithError("an unchanged folder was taken for changed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// One poll of an unchanged folder on NFS, SMB or FUSE, step for step as the dispatcher answers it
// (commands/dispatch_command.cpp): the check that would vouch for it without a listing, which
// trusts no stat there; the listing through the folder's cache, which reads every file; and the
// reply's text, made anew because nothing vouches that it is the last one. The folder here is
// local; the cache is told to trust its stat no more than a share's.
void BM_SharePoll(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::string& root = folder(count).root();
  jorvel::task::ListCache::Options options = settled_options();
  options.stat_is_trusted = [](int) { return false; };
  jorvel::task::ListCache cache(options);
  jorvel::task::ListGeneration generation;
  if (!jorvel::task::list(root, cache, generation)) state.SkipWithError("listing failed");
  const std::size_t reads = cache.reads();
  for (auto _ : state) {
    if (jorvel::task::unchanged_since(root, cache, generation)) {
      state.SkipWithError("a share was taken for unchanged without a listing");
      break;
    }
    auto tasks = jorvel::task::list(root, cache, generation);
    if (!tasks || tasks->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("listing failed");
      break;
    }
    jorvel::Json reply = jorvel::Json::array();
    for (const auto& task : *tasks) reply.push_back(task.to_json());
    benchmark::DoNotOptimize(jorvel::compact_text(reply).size());
  }
  if (cache.reads() - reads != static_cast<std::size_t>(count) * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a share's file was answered from the cache");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// What a listing pays to tell the queue running it that it still moves: one report per file.
void BM_NoteProgress(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  jorvel::ProgressMark mark([] { return std::chrono::steady_clock::now(); });
  const jorvel::ProgressScope reports_to(mark);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) jorvel::note_progress();
    benchmark::DoNotOptimize(mark.last());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The page lists every folder it shows in turn, each once per poll: one iteration is one poll of
// them all through one cache, as the program keeps it. The per-folder cost must not depend on how
// many folders there are.
void BM_ListFoldersInTurn(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  jorvel::task::ListCache cache(settled_options());
  for (int i = 0; i < count; ++i) {
    if (!jorvel::task::list(shown_folder(i).root(), cache)) state.SkipWithError("listing failed");
  }
  const std::size_t reads = cache.reads();
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      auto tasks = jorvel::task::list(shown_folder(i).root(), cache);
      if (!tasks || tasks->size() != static_cast<std::size_t>(kFilesPerShownFolder)) {
        state.SkipWithError("listing failed");
        break;
      }
      benchmark::DoNotOptimize(tasks->data());
    }
  }
  if (cache.reads() != reads) state.SkipWithError("an unchanged file was read again");
  state.SetItemsProcessed(state.iterations() * count);
}

// Interleaved and repeated, so that both sides meet the same cache state and machine load; the
// ratio is taken between medians.
constexpr int kRepetitions = 5;
BENCHMARK(BM_ReadOnly)->Arg(kSizes[0])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_List)->Arg(kSizes[0])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ReadOnly)->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_List)->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_StatOnly)->Arg(kSizes[0])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ListUnchanged)->Arg(kSizes[0])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_CheckUnchanged)->Arg(kSizes[0])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_StatOnly)->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ListUnchanged)->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_CheckUnchanged)->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ReadOnly)->Arg(kShareTasks)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_SharePoll)->Arg(kShareTasks)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_NoteProgress)->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ListFoldersInTurn)
    ->Arg(kShownFolders[0])
    ->Arg(kShownFolders[1])
    ->Arg(kShownFolders[2])
    ->Arg(kShownFolders[3])
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);

// Keeps the median real time of every benchmark, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const int size : kSizes) {
      const std::string number = std::to_string(size);
      const auto list = times_.find(std::string("BM_List/").append(number));
      const auto read = times_.find(std::string("BM_ReadOnly/").append(number));
      if (list == times_.end() || read == times_.end() || read->second <= 0) continue;
      std::printf("task::list / read-only baseline, %d files, medians: %.2f (goal <= 1.50)\n", size,
                  list->second / read->second);
    }
    for (const int size : kSizes) {
      const std::string number = std::to_string(size);
      const auto cached = times_.find(std::string("BM_ListUnchanged/").append(number));
      const auto floor = times_.find(std::string("BM_StatOnly/").append(number));
      if (cached == times_.end() || floor == times_.end() || floor->second <= 0) continue;
      std::printf("unchanged second task::list / directory read + stat per file, %d files, medians: %.2f\n",
                  size, cached->second / floor->second);
      const auto check = times_.find(std::string("BM_CheckUnchanged/").append(number));
      if (check == times_.end()) continue;
      std::printf("unchanged folder check / directory read + stat per file, %d files, medians: %.2f\n",
                  size, check->second / floor->second);
    }
    {
      const std::string number = std::to_string(kShareTasks);
      const auto poll = times_.find(std::string("BM_SharePoll/").append(number));
      const auto read = times_.find(std::string("BM_ReadOnly/").append(number));
      if (poll != times_.end() && read != times_.end() && read->second > 0) {
        std::printf("unchanged share folder's poll / read-only baseline, %d files, medians: %.2f\n",
                    kShareTasks, poll->second / read->second);
      }
    }
    if (const auto note = times_.find("BM_NoteProgress/" + std::to_string(kSizes[1])); note != times_.end()) {
      const auto list = times_.find("BM_List/" + std::to_string(kSizes[1]));
      std::printf("progress reports of a %d-file listing, median: %.3f ms (%.2f %% of its listing)\n", kSizes[1],
                  note->second, list == times_.end() ? 0.0 : 100.0 * note->second / list->second);
    }
    for (const int count : kShownFolders) {
      const auto turn = times_.find("BM_ListFoldersInTurn/" + std::to_string(count));
      if (turn == times_.end()) continue;
      std::printf("%d folders of %d files listed in turn, per folder, median: %.3f ms\n", count,
                  kFilesPerShownFolder, turn->second / count);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
