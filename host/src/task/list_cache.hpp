#pragma once
// What a listing of a storage folder found, kept so that the next listing of an unchanged folder
// is one directory read plus one stat per entry: per sub-folder, each task file's stat (device,
// inode, size, modification and change time in nanoseconds, mode) with the task read from it.
// An entry is read again when its stat differs, and always while it is "racily clean" (changed
// so shortly before it was read that a later change within the file system's time granularity
// could leave the same stat behind). On network and FUSE file systems, whose attribute caches may
// lag behind other machines' writes, every entry is read every time. Listings through the cache
// give exactly what reading every file gives: the same tasks in the same order, the same errors.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "task/records.hpp"

namespace jorvel::task {

class ListCache {
  struct Folder;

 public:
  struct Options {
    // Above the coarsest time stamps in use (2 s on FAT) plus the lag of the kernel's clock.
    std::chrono::nanoseconds racy_margin = std::chrono::seconds(3);
    // Sub-folders remembered at most (two per storage folder); the least recently listed goes.
    std::size_t max_folders = 16;
    // The wall clock that file time stamps are compared with; tests may move it.
    std::function<timespec()> clock;
    // Whether the stat of files in the open folder `dir_fd` can be trusted to show every change;
    // false for network and FUSE file systems.
    std::function<bool(int dir_fd)> stat_is_trusted;
  };

  // The result of reading one entry, as the listing needs it: a task, nothing for an entry that
  // is no task file, or the error that fails the listing.
  using Entry = Result<std::optional<Task>>;
  using Reader = std::function<Entry()>;

  ListCache();
  explicit ListCache(Options options);
  ~ListCache();
  ListCache(const ListCache&) = delete;
  ListCache& operator=(const ListCache&) = delete;

  // One listing of one sub-folder. What is read through it is remembered; once finished(), the
  // entries that the listing did not meet are forgotten. Holds the cache for its lifetime.
  class Pass {
   public:
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass(Pass&&) noexcept = default;
    Pass& operator=(Pass&&) = delete;
    ~Pass() = default;

    // The entry `name`: the remembered task when the file is unchanged, else `read()`'s result.
    Entry read(const std::string& name, const Reader& read);
    // The listing met every entry: forget the others.
    void finished();

   private:
    friend class ListCache;
    Pass(ListCache* cache, Folder* folder, int dir_fd, std::unique_lock<std::mutex> lock);
    ListCache* cache_;
    Folder* folder_;  // null when nothing is cached (a file system whose stat is not trusted)
    int dir_fd_;
    std::unique_lock<std::mutex> lock_;
  };

  // A listing of the sub-folder at `dir_path`, open as `dir_fd`.
  Pass begin(const std::string& dir_path, int dir_fd);

  // Files read (not answered from the cache) since the cache was made: for tests and benchmarks.
  std::size_t reads() const;

 private:
  struct Stat {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    mode_t mode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Stat&) const = default;
  };
  struct Remembered {
    Stat stat;
    bool racy = false;
    std::uint64_t pass = 0;
    std::optional<Task> task;
  };
  struct Folder {
    std::string path;
    std::uint64_t pass = 0;
    std::unordered_map<std::string, Remembered> entries;
  };

  static std::optional<Stat> stat_at(int dir_fd, const std::string& name);

  Options options_;
  mutable std::mutex mutex_;
  std::list<Folder> folders_;  // the most recently listed first
  std::size_t reads_ = 0;
};

// Whether files in the open folder `dir_fd` lie on a local file system, whose stat shows every
// change at once (not NFS, SMB/CIFS, FUSE, 9P, Ceph, AFS or Coda).
bool is_local_file_system(int dir_fd);

}  // namespace jorvel::task
