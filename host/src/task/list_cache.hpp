#pragma once
// What a listing of a storage folder found, kept so that the next listing of an unchanged folder
// is one directory read plus one stat per entry: per sub-folder, each task file's stat (device,
// inode, size, modification and change time in nanoseconds, mode) with the task read from it.
// An entry is read again when its stat differs, and always while it is "racily clean" (changed
// so shortly before it was read that a later change within the file system's time granularity
// could leave the same stat behind). On network and FUSE file systems, whose attribute caches may
// lag behind other machines' writes, every entry is read every time. Listings through the cache
// give exactly what reading every file gives: the same tasks in the same order, the same errors.
//
// Each sub-folder's listing also gets a generation: a number that stays the same only while its
// listings find the same thing again (every entry answered from the cache, the same names in the
// same order, nothing new, nothing gone, no error). Whoever keeps something made from a listing,
// such as the reply to the page, can then tell that it would make the same again; a Check tells
// it without a listing, so that an unchanged folder costs no task copied and no name looked up.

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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "task/records.hpp"

namespace jorvel::task {

// How long a sub-folder that is neither listed nor checked stays remembered.
inline constexpr std::chrono::minutes kForgetUnusedAfter{10};

class ListCache {
  struct Folder;

 public:
  struct Options {
    // Above the coarsest time stamps in use (2 s on FAT) plus the lag of the kernel's clock.
    std::chrono::nanoseconds racy_margin = std::chrono::seconds(3);
    // A sub-folder is forgotten once it has been neither listed nor checked for this long. The
    // page lists every folder it shows in turn, so any bound on their number would make every
    // listing read every file as soon as the user has more folders than the bound.
    std::chrono::steady_clock::duration forget_after = kForgetUnusedAfter;
    // The clock that `forget_after` is told by; tests may move it.
    std::function<std::chrono::steady_clock::time_point()> uptime;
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
  // Never 0 for a sub-folder listed through the cache; every change gives a number not used before.
  using Generation = std::uint64_t;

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
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&&) = delete;
    // A listing that ended before finished() (an error) gives its sub-folder a new generation.
    ~Pass();

    // The entry `name`: the remembered task when the file is unchanged, else `read()`'s result.
    Entry read(const std::string& name, const Reader& read);
    // The listing met every entry: forget the others. Gives the sub-folder's generation, the
    // previous one when this listing found exactly what the previous one found.
    Generation finished();

   private:
    friend class ListCache;
    Pass(ListCache* cache, Folder* folder, int dir_fd, std::unique_lock<std::mutex> lock);
    ListCache* cache_;
    Folder* folder_;  // null when nothing is cached (a file system whose stat is not trusted)
    int dir_fd_;
    std::unique_lock<std::mutex> lock_;
    bool same_;                 // so far everything as in the previous, finished listing
    std::size_t position_ = 0;  // the entries met so far
    bool finished_ = false;
  };

  // A listing of the sub-folder at `dir_path`, open as `dir_fd`.
  Pass begin(const std::string& dir_path, int dir_fd);

  // Whether a listing of one sub-folder now would find what its listing of a given generation
  // found, told from the names and stats of its entries alone. Holds the cache for its lifetime.
  class Check {
   public:
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    Check(Check&& other) noexcept;
    Check& operator=(Check&&) = delete;
    ~Check();

    // The next entry that a listing would read, in directory order: false as soon as it is not
    // the one met there last time, or its stat differs, or it may have changed unseen.
    bool next(std::string_view name);
    // Every entry met: whether they were all those of the listing, and no more.
    bool same() const;

   private:
    friend class ListCache;
    Check(const Folder* folder, int dir_fd, std::unique_lock<std::mutex> lock);
    const Folder* folder_;  // null when the answer is already no
    int dir_fd_;
    std::unique_lock<std::mutex> lock_;
    std::size_t position_ = 0;  // the entries met so far, all as before
  };

  // A check of the sub-folder at `dir_path`, open as `dir_fd`, against its listing that gave
  // `generation`.
  Check check(const std::string& dir_path, int dir_fd, Generation generation);

  // Files read (not answered from the cache) since the cache was made: for tests and benchmarks.
  std::size_t reads() const;
  // Sub-folders remembered now: for tests.
  std::size_t folders() const;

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
    std::size_t position = 0;  // where the listing met it: the order of entries is the reply's
    std::optional<Task> task;
  };
  using Entries = std::unordered_map<std::string, Remembered>;
  struct Folder {
    std::string path;
    std::chrono::steady_clock::time_point used;  // last listed or checked
    std::uint64_t pass = 0;
    Generation generation = 0;  // 0 until a listing finished
    Entries entries;
    // The entries of the last finished listing in the order it met them, when every one it met
    // is remembered; what a Check walks. Empty and false after any other listing.
    std::vector<const Entries::value_type*> order;
    bool order_complete = false;
  };

  std::list<Folder>::iterator find(const std::string& dir_path);
  // Forgets the folders not used for `forget_after`, but never `keep`.
  void forget_unused(std::chrono::steady_clock::time_point now, const Folder* keep);

  Generation next_generation() { return ++last_generation_; }

  static std::optional<Stat> stat_at(int dir_fd, const std::string& name);

  Options options_;
  mutable std::mutex mutex_;
  std::list<Folder> folders_;  // the most recently listed first
  std::size_t reads_ = 0;
  Generation last_generation_ = 0;
};

// Whether files in the open folder `dir_fd` lie on a local file system, whose stat shows every
// change at once (not NFS, SMB/CIFS, FUSE, 9P, Ceph, AFS or Coda).
bool is_local_file_system(int dir_fd);

}  // namespace jorvel::task
