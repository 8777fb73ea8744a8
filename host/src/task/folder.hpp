#pragma once
// The task operations on a storage folder: task files in "inbox" (open) and "archive" (done).
// Every call works on whole files and keeps nothing between calls; other copies of the program
// and people may change the folder at any moment.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "task/clock.hpp"
#include "task/records.hpp"

namespace jorvel::task {

class ListCache;

// The tasks of "inbox", then those of "archive", each in directory order.
Result<std::vector<Task>> list(const std::string& root);
// The same, with the files that have not changed since `cache` last met them not read again
// (list_cache.hpp): the result is the one reading every file gives.
Result<std::vector<Task>> list(const std::string& root, ListCache& cache);

// What a listing through a cache found, as one value: a successful listing of a root gives the
// same generation as the previous listing of that root through the same cache only when it found
// the very same tasks in the same order. A sub-folder that is not there counts as 0.
struct ListGeneration {
  std::uint64_t inbox = 0;
  std::uint64_t archive = 0;
  bool operator==(const ListGeneration&) const = default;
};
// The same listing, giving its generation in `generation` when it succeeds.
Result<std::vector<Task>> list(const std::string& root, ListCache& cache, ListGeneration& generation);

// Whether a listing of `root` through `cache` would now find exactly what its listing that gave
// `generation` found, told from one directory read and one stat per entry, without reading or
// copying a task. False whenever that cannot be told so (then list to know).
bool unchanged_since(const std::string& root, ListCache& cache, const ListGeneration& generation);

// Stores a new open task in "inbox" under a new name, stamped with the local time.
Result<Task> create(const std::string& root, Task task);
// The same at a given clock reading.
Result<Task> create_at(const std::string& root, Task task, const LocalTime& now);

// Completes the task at `file` ("inbox/name"): rewrites it into "archive", then removes it.
Result<Task> archive(const std::string& root, const std::string& file);

// Reopens the task at `file` ("archive/name"): rewrites it into "inbox", then removes it.
Result<Task> unarchive(const std::string& root, const std::string& file);

}  // namespace jorvel::task
