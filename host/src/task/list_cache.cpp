#include "task/list_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <utility>

namespace jorvel::task {
namespace {

// statfs f_type of the file systems whose attributes may lag behind writes made elsewhere.
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long kFuse = 0x65735546;
constexpr unsigned long kNineP = 0x01021997;
constexpr unsigned long kCeph = 0x00C36400;
constexpr unsigned long kAfs = 0x5346414F;
constexpr unsigned long kKernelAfs = 0x6B414653;
constexpr unsigned long kCoda = 0x73757245;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanos(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

timespec wall_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

bool is_local_file_system(int dir_fd) {
  struct statfs info {};
  if (::fstatfs(dir_fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case kNfs:
    case kSmb:
    case kCifs:
    case kSmb2:
    case kFuse:
    case kNineP:
    case kCeph:
    case kAfs:
    case kKernelAfs:
    case kCoda:
      return false;
    default:
      return true;
  }
}

ListCache::ListCache() : ListCache(Options{}) {}

ListCache::ListCache(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = wall_clock;
  if (!options_.stat_is_trusted) options_.stat_is_trusted = is_local_file_system;
  if (!options_.uptime) options_.uptime = [] { return std::chrono::steady_clock::now(); };
}

ListCache::~ListCache() = default;

std::size_t ListCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::size_t ListCache::folders() const {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

void ListCache::forget_unused(std::chrono::steady_clock::time_point now, const Folder* keep) {
  folders_.remove_if([&](const Folder& folder) {
    return &folder != keep && now - folder.used > options_.forget_after;
  });
}

std::list<ListCache::Folder>::iterator ListCache::find(const std::string& dir_path) {
  return std::find_if(folders_.begin(), folders_.end(),
                      [&dir_path](const Folder& folder) { return folder.path == dir_path; });
}

ListCache::Pass ListCache::begin(const std::string& dir_path, int dir_fd) {
  std::unique_lock lock(mutex_);
  auto found = find(dir_path);
  if (!options_.stat_is_trusted(dir_fd)) {
    if (found != folders_.end()) folders_.erase(found);
    return Pass(this, nullptr, dir_fd, std::move(lock));
  }
  if (found == folders_.end()) {
    folders_.emplace_front().path = dir_path;
  } else {
    folders_.splice(folders_.begin(), folders_, found);
  }
  Folder* folder = &folders_.front();
  folder->used = options_.uptime();
  forget_unused(folder->used, folder);
  ++folder->pass;
  // The listing may forget entries that the order points to; it is made anew when it finishes.
  folder->order.clear();
  folder->order_complete = false;
  return Pass(this, folder, dir_fd, std::move(lock));
}

ListCache::Check ListCache::check(const std::string& dir_path, int dir_fd, Generation generation) {
  std::unique_lock lock(mutex_);
  const auto found = find(dir_path);
  Folder* folder = found == folders_.end() ? nullptr : &*found;
  if (folder != nullptr) folder->used = options_.uptime();
  if (folder == nullptr || generation == 0 || folder->generation != generation || !folder->order_complete ||
      !options_.stat_is_trusted(dir_fd)) {
    folder = nullptr;
  }
  return Check(folder, dir_fd, std::move(lock));
}

ListCache::Check::Check(const Folder* folder, int dir_fd, std::unique_lock<std::mutex> lock)
    : folder_(folder), dir_fd_(dir_fd), lock_(std::move(lock)) {}

ListCache::Check::Check(Check&& other) noexcept
    : folder_(std::exchange(other.folder_, nullptr)),
      dir_fd_(other.dir_fd_),
      lock_(std::move(other.lock_)),
      position_(other.position_) {}

ListCache::Check::~Check() = default;

bool ListCache::Check::next(std::string_view name) {
  if (folder_ == nullptr) return false;
  // Compared in the order of the last listing: the names come in the same order from an
  // unchanged directory, so no name is looked up.
  const auto* met = position_ < folder_->order.size() ? folder_->order[position_] : nullptr;
  if (met == nullptr || met->first != name || met->second.racy ||
      stat_at(dir_fd_, met->first) != met->second.stat) {
    folder_ = nullptr;
    return false;
  }
  ++position_;
  return true;
}

bool ListCache::Check::same() const { return folder_ != nullptr && position_ == folder_->order.size(); }

ListCache::Pass::Pass(ListCache* cache, Folder* folder, int dir_fd, std::unique_lock<std::mutex> lock)
    : cache_(cache),
      folder_(folder),
      dir_fd_(dir_fd),
      lock_(std::move(lock)),
      same_(folder != nullptr && folder->generation != 0) {}

ListCache::Pass::Pass(Pass&& other) noexcept
    : cache_(other.cache_),
      folder_(std::exchange(other.folder_, nullptr)),
      dir_fd_(other.dir_fd_),
      lock_(std::move(other.lock_)),
      same_(other.same_),
      position_(other.position_),
      finished_(std::exchange(other.finished_, true)) {}

ListCache::Pass::~Pass() {
  // The entries met so far are remembered, but the listing failed: whatever is made from the next
  // one must not be taken for what was made before.
  if (!finished_ && folder_ != nullptr) folder_->generation = cache_->next_generation();
}

std::optional<ListCache::Stat> ListCache::stat_at(int dir_fd, const std::string& name) {
  // Followed like the read follows it: a link shows its target's changes.
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, 0) != 0) return std::nullopt;
  return Stat{info.st_dev,  info.st_ino,           info.st_size,
              info.st_mode, nanos(info.st_mtim), nanos(info.st_ctim)};
}

ListCache::Entry ListCache::Pass::read(const std::string& name, const Reader& read) {
  const std::size_t position = position_++;
  const auto counted_read = [&] {
    ++cache_->reads_;
    same_ = false;
    return read();
  };
  if (folder_ == nullptr) return counted_read();
  const auto before = stat_at(dir_fd_, name);
  // Anything but a plain file (or one that vanished) is read, and fails or is skipped, as always;
  // so is an empty file, another copy's move half done, which a listing removes once it is stale.
  if (!before || !S_ISREG(before->mode) || before->size == 0) {
    folder_->entries.erase(name);
    return counted_read();
  }
  auto known = folder_->entries.find(name);
  if (known != folder_->entries.end() && !known->second.racy && known->second.stat == *before) {
    known->second.pass = folder_->pass;
    if (known->second.position != position) same_ = false;
    known->second.position = position;
    return known->second.task;
  }
  const std::int64_t read_at = nanos(cache_->options_.clock());
  Entry entry = counted_read();
  // Kept only when the file held still while it was read, and the reading did not fail: errors
  // are met afresh at every listing.
  const auto after = stat_at(dir_fd_, name);
  if (!entry || !after || !(*after == *before)) {
    folder_->entries.erase(name);
    return entry;
  }
  Remembered& remembered = folder_->entries[name];
  remembered.stat = *before;
  // A change within the file system's time granularity of this reading could leave the same
  // stat behind; such an entry is read again until its time stamps are safely in the past.
  const std::int64_t newest = std::max(before->mtime_ns, before->ctime_ns);
  remembered.racy = newest >= read_at - cache_->options_.racy_margin.count();
  remembered.pass = folder_->pass;
  remembered.position = position;
  remembered.task = *entry;
  return entry;
}

ListCache::Generation ListCache::Pass::finished() {
  finished_ = true;
  // Nothing is remembered: no two listings are known to be the same.
  if (folder_ == nullptr) return cache_->next_generation();
  const auto gone = std::erase_if(
      folder_->entries, [pass = folder_->pass](const auto& item) { return item.second.pass != pass; });
  if (gone != 0 || !same_) folder_->generation = cache_->next_generation();
  // Entries that failed or are no plain file are not remembered; a folder holding one is never
  // taken for unchanged without a listing.
  auto& order = folder_->order;
  order.assign(position_, nullptr);
  for (const auto& item : folder_->entries) {
    if (item.second.position < order.size()) order[item.second.position] = &item;
  }
  folder_->order_complete = std::find(order.begin(), order.end(), nullptr) == order.end();
  if (!folder_->order_complete) order.clear();
  return folder_->generation;
}

}  // namespace jorvel::task
