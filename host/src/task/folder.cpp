#include "task/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "base/progress.hpp"
#include "base/utf8.hpp"
#include "task/claim.hpp"
#include "task/file_io.hpp"
#include "task/list_cache.hpp"
#include "task/move_lock.hpp"
#include "task/slug.hpp"
#include "task/store_hooks.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

constexpr std::string_view kInbox = "inbox";
constexpr std::string_view kArchive = "archive";
constexpr std::string_view kExtension = "md";
// The store's own temporary files are only ever this old when their writer died; another copy's
// write in progress takes well under a second. The same holds for the empty file that claims a
// name on file systems without hard links or an exclusive rename (move_no_replace).
constexpr std::time_t kStaleTempSeconds = 60 * 60;
// A source file taken away under a claim lives there for a few system calls; one left this long
// belongs to a copy that died in between, and is settled by a listing.
constexpr std::time_t kStaleClaimSeconds = 60;
// How often a name that was taken is found gone again before the move gives up.
constexpr int kMaxVanishedTries = 1'000;
// A live move holds its task's lock for a write, a flush and a few renames; a copy that holds it
// longer is stuck (on a mount that stopped answering), and the user is better told than kept
// waiting.
constexpr auto kLockPatience = std::chrono::seconds(5);
// Another copy fills its empty placeholder in the next system call; one still empty after this
// belongs to a copy that died.
constexpr auto kPlaceholderPatience = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(2);

constexpr const char* kNotInInboxText = "inbox/ 直下のファイルだけ完了にできます";
constexpr const char* kNotInArchiveText = "archive/ 直下のファイルだけ未完了に戻せます";
constexpr const char* kNotTaskFileText = "frontmatterを読めません";

// The part after the last ".", where a name that starts with its only "." has none.
std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string relative_file(std::string_view folder, std::string_view name) {
  std::string file(folder);
  file += '/';
  file += name;
  return file;
}

// Settles a claim whose copy died between taking a file and removing it: it is removed when the
// task it holds already stands, with the same content, in either sub-folder (the move had put it
// in place), else put back under its own name, or beside another file that holds that name now
// under the next free "-N" name, so that it is settled once and seen. Under the task's lock,
// so that no move of the same task runs meanwhile; a lock that is busy leaves it for later.
void settle_stale_claim(const std::string& root, std::string_view folder, std::string_view entry,
                        const ClaimName& found) {
  const std::string dir = join_path(root, folder);
  const std::string name =
      found.file_name ? std::string(*found.file_name) : claimed_name(join_path(dir, entry));
  std::optional<MoveLock> lock;
  if (!name.empty()) {
    auto taken = MoveLock::take(root, name, std::chrono::milliseconds(0));
    if (!taken) return;
    lock.emplace(std::move(*taken));
  }
  const auto claim = Claim::take_over(dir, entry, found);
  if (!claim) return;
  at_store_step(StoreStep::kStaleClaimTaken, claim->path());
  if (is_empty_file(claim->path())) {
    // A placeholder taken as a move's source: it holds nothing.
    (void)claim->remove();
    return;
  }
  if (const auto held = task_at(claim->path())) {
    for (const std::string_view sub : {kInbox, kArchive}) {
      const auto there = task_at(join_path(join_path(root, sub), claim->name()));
      if (there && same_but_status(*held, *there)) {
        (void)claim->remove();
        return;
      }
    }
  }
  put_back_or_drop(*claim, dir);
}

// Removes the store's own temporary files whose writer died long ago, settles the claims of
// moves that died half-way, and removes task locks whose holder is gone. Every failure is left
// for the next listing.
void tidy(const std::string& root, std::string_view folder, int dir_fd,
          const std::vector<std::string>& leftovers) {
  const std::time_t now = store_now();
  const std::string dir_path = join_path(root, folder);
  for (const std::string& entry : leftovers) {
    if (is_temp_file_name(entry)) {
      struct stat info {};
      if (::fstatat(dir_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
          now - info.st_mtime > kStaleTempSeconds) {
        ::unlinkat(dir_fd, entry.c_str(), 0);
      }
    } else if (is_lock_name(entry)) {
      remove_if_abandoned(dir_path, entry, now);
    } else if (const auto claim = parse_claim(entry);
               claim && now - claim->since > kStaleClaimSeconds) {
      settle_stale_claim(root, folder, entry, *claim);
    }
  }
}

// An empty task file left by a copy that died between claiming a name with it and filling it
// (move_no_replace on file systems without hard links) is removed once it is as old as a stale
// temporary file; taken under a claim first, so that a file written there meanwhile stays.
void remove_stale_placeholder(const std::string& root, std::string_view folder,
                              const std::string& name, const FileStamp& read) {
  if (read.size != 0 || store_now() - read.mtime_ns / 1'000'000'000 <= kStaleTempSeconds) return;
  const std::string dir = join_path(root, folder);
  auto claim = Claim::take(dir, name);
  if (!claim) return;
  struct stat info {};
  if (::stat(claim->path().c_str(), &info) == 0 && stamp_of(info).same_file(read) &&
      info.st_size == 0) {
    (void)claim->remove();
    return;
  }
  put_back_or_drop(*claim, dir);
}

// What a directory entry is to a listing: nothing, a leftover of the store's own writes (a
// temporary or claimed file, never listed whatever its extension, tidied when stale), or an entry
// that is read as a task file (exactly ".md": a listing never offers ".MD" files).
enum class EntryKind { kIgnored, kLeftover, kTaskFile };

EntryKind entry_kind(std::string_view name) {
  if (name == "." || name == "..") return EntryKind::kIgnored;
  if (name.starts_with(kTempNamePrefix)) return EntryKind::kLeftover;
  return extension(name) == kExtension ? EntryKind::kTaskFile : EntryKind::kIgnored;
}

// One entry of a listing: its task, nothing when it is no task file, or the error that fails
// the whole listing. `buffer` is the caller's, reused from entry to entry.
Result<std::optional<Task>> read_entry(const std::string& root, std::string_view folder, int dir_fd,
                                       const std::string& name, std::string& buffer) {
  OpenFile read;
  if (const int err = read_file_at(dir_fd, name.c_str(), buffer, &read)) {
    // ENOENT: another copy completed or reopened the task since the listing; it shows up in the
    // other sub-folder, or at the next poll. EINVAL, ENXIO and EFBIG: a pipe, a device, a socket
    // or a file far larger than any request; ELOOP: a link that leads round in a circle. None of
    // them is a task file, any more than a link that leads nowhere.
    if (err == ENOENT || err == EINVAL || err == ENXIO || err == EFBIG || err == ELOOP) {
      return std::optional<Task>();
    }
    return os_error(err);
  }
  if (buffer.empty()) {
    read.fd.close();
    remove_stale_placeholder(root, folder, name, read.stamp);
    return std::optional<Task>();
  }
  // Tested before any UTF-8 check: a binary file, such as the "._" companion files that macOS
  // leaves on shared drives, is no task file whatever its bytes.
  if (!buffer.starts_with(kOpeningLine)) return std::optional<Task>();
  std::string file = relative_file(folder, lossy_utf8(name));
  if (is_valid_utf8(buffer)) return parse(buffer, file);
  // Shown with U+FFFD so that the user sees it; completing or reopening reads strictly and
  // refuses it, so nothing is ever rewritten from this reading.
  return parse(lossy_utf8(buffer), file);
}

// Lists one sub-folder into `tasks`. A sub-folder that cannot be examined is no error. With a
// cache, files unchanged since its last listing are not read again, and `generation` is set to
// the sub-folder's generation (left 0 when it is not there).
Result<void> list_folder(const std::string& root, std::string_view folder, std::vector<Task>& tasks,
                         ListCache* cache, std::uint64_t& generation) {
  const std::string dir_path = join_path(root, folder);
  struct stat info {};
  if (!check_path(dir_path) || ::stat(dir_path.c_str(), &info) != 0) return {};
  UniqueDir dir(::opendir(dir_path.c_str()));
  if (!dir) return os_error(errno);
  // Names first: the result can then be sized once, which matters for folders of thousands.
  std::vector<std::string> names;
  std::vector<std::string> leftovers;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return os_error(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    switch (entry_kind(name)) {
      case EntryKind::kIgnored:
        break;
      case EntryKind::kLeftover:
        leftovers.emplace_back(name);
        break;
      case EntryKind::kTaskFile:
        names.emplace_back(name);
        break;
    }
  }
  if (!leftovers.empty()) tidy(root, folder, ::dirfd(dir.get()), leftovers);
  tasks.reserve(tasks.size() + names.size());
  std::string buffer;
  std::optional<ListCache::Pass> pass;
  if (cache != nullptr) pass.emplace(cache->begin(dir_path, ::dirfd(dir.get())));
  for (const std::string& name : names) {
    const auto read = [&] { return read_entry(root, folder, ::dirfd(dir.get()), name, buffer); };
    auto task = pass ? pass->read(name, read) : read();
    if (!task) return Error{task.error()};
    if (*task) tasks.push_back(std::move(**task));
    // A share over a slow link reads for longer than the commands' bound, file by file.
    note_progress();
  }
  if (pass) generation = pass->finished();
  return {};
}

// Both sub-folders, inbox first.
Result<std::vector<Task>> list_with(const std::string& root, ListCache* cache,
                                    ListGeneration& generation) {
  std::vector<Task> tasks;
  generation = {};
  tidy_locks(root);
  if (auto listed = list_folder(root, kInbox, tasks, cache, generation.inbox); !listed) {
    return Error{listed.error()};
  }
  if (auto listed = list_folder(root, kArchive, tasks, cache, generation.archive); !listed) {
    return Error{listed.error()};
  }
  return tasks;
}

// Whether one sub-folder holds what its listing of `generation` found (0: that it is not there).
bool folder_unchanged(const std::string& root, std::string_view folder, ListCache& cache,
                      std::uint64_t generation) {
  const std::string dir_path = join_path(root, folder);
  struct stat info {};
  if (!check_path(dir_path) || ::stat(dir_path.c_str(), &info) != 0) return generation == 0;
  if (generation == 0) return false;
  UniqueDir dir(::opendir(dir_path.c_str()));
  if (!dir) return false;
  auto check = cache.check(dir_path, ::dirfd(dir.get()), generation);
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0 && check.same();
    // The entries that list_folder reads, in the same order; leftovers are left to a listing,
    // which tidies what is stale.
    switch (entry_kind(entry->d_name)) {
      case EntryKind::kIgnored:
        break;
      case EntryKind::kLeftover:
        return false;
      case EntryKind::kTaskFile:
        if (!check.next(entry->d_name)) return false;
        break;
    }
  }
}

// The name directly inside `folder` that `file` gives, or nothing. Empty components, and "."
// anywhere but at the very start, are ignored; a leading "/" or "." and any ".." are components
// of their own and fail the check.
std::optional<std::string_view> name_in(std::string_view file, std::string_view folder) {
  std::string_view parts[2];
  std::size_t count = 0;
  if (file.starts_with('/')) return std::nullopt;
  std::size_t start = 0;
  while (start <= file.size()) {
    std::size_t end = file.find('/', start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view part = file.substr(start, end - start);
    const bool very_start = start == 0;
    start = end + 1;
    if (part.empty() || (part == "." && !very_start)) continue;
    if (part == "." || part == ".." || count == 2) return std::nullopt;
    parts[count++] = part;
  }
  if (count != 2 || parts[0] != folder) return std::nullopt;
  return parts[1];
}

// What stands at a name that a move found taken.
enum class Occupant {
  kGone,         // nothing any more: taken and left again at once
  kPlaceholder,  // an empty file: another move half done (move_no_replace without hard links)
  kSameTask,     // a copy of the task being moved
  kOther,        // another task, or anything else, which is kept
};

Occupant occupant_of(const std::string& path, const Task& moved) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0)
    return errno == ENOENT ? Occupant::kGone : Occupant::kOther;
  std::string text;
  if (const int err = read_file_at(AT_FDCWD, path.c_str(), text)) {
    // A link that leads nowhere keeps its name taken.
    if (err == ENOENT && ::lstat(path.c_str(), &link) != 0) return Occupant::kGone;
    return Occupant::kOther;
  }
  if (text.empty() && S_ISREG(link.st_mode)) return Occupant::kPlaceholder;
  if (moved.created.empty() || !is_valid_utf8(text)) return Occupant::kOther;
  // Only a copy with the very content being moved may be replaced: a sync tool leaves the task
  // open on one side and done on the other, one of them edited, and the edit must stay.
  const auto task = parse(text, "");
  return task && same_but_status(*task, moved) ? Occupant::kSameTask : Occupant::kOther;
}

// Waits for the placeholder at `path` to be filled or removed by the copy that made it: false
// when it is still an empty file after kPlaceholderPatience, and so a dead copy's leftover.
bool placeholder_settled(const std::string& path, const Task& moved) {
  at_store_step(StoreStep::kPlaceholderSeen, path);
  const auto deadline = std::chrono::steady_clock::now() + kPlaceholderPatience;
  while (occupant_of(path, moved) == Occupant::kPlaceholder) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// What a move makes of its claim found gone: this move stood still for over a minute (a laptop's
// sleep, a mount that stopped answering), so its lock and claim counted as a dead copy's and a
// listing settled the claim. The listing put the source back under its name, and the move is
// taken back; or it removed the source because the task stands with the same content in the new
// file, and the move is done. Only a file proven to be this move's own is ever removed.
Result<Task> claim_settled(const std::string& source, const std::string& dest_dir,
                           const std::string& placed, const OpenFile& written, const Claim& claim,
                           Task task, std::string_view to) {
  claim.drop_folder();
  struct stat info {};
  if (::lstat(source.c_str(), &info) == 0) {
    withdraw(dest_dir, placed, written);
    return os_error(EAGAIN);
  }
  if (!is_as_written(join_path(dest_dir, placed), written)) return os_error(EAGAIN);
  task.file = relative_file(to, placed);
  return task;
}

// Rewrites the task at `file` from one sub-folder into the other with the new status; the
// source is removed only after the new file is in place, and only when it is still exactly the
// file that was read. Moves of one task by several copies take turns (move_lock.hpp).
Result<Task> move_task(const std::string& root, const std::string& file, std::string_view from,
                       std::string_view to, const char* status, const char* wrong_place_text) {
  const auto name = name_in(file, from);
  if (!name) return Error{wrong_place_text};
  const std::string source_dir = join_path(root, from);
  const std::string source = join_path(source_dir, *name);
  if (auto checked = check_path(source); !checked) return Error{checked.error()};

  auto lock = MoveLock::take(root, *name, kLockPatience);
  if (!lock) return Error{lock.error()};
  at_store_step(StoreStep::kLocked, source);
  // Kept open until the source has been compared with what is claimed: its inode cannot be
  // freed meanwhile, so no file written later can carry its numbers.
  OpenFile read;
  auto text = read_text(source, &read);
  if (!text) return Error{text.error()};
  auto task = parse(*text, file);
  if (!task) return Error{kNotTaskFileText};
  task->status = status;
  at_store_step(StoreStep::kSourceRead, source);

  const std::string dest_dir = join_path(root, to);
  if (auto made = create_dir_all(dest_dir); !made) return Error{made.error()};
  auto temp = TempFile::write(dest_dir, serialize(*task));
  if (!temp) return Error{temp.error()};
  OpenFile written;
  written.fd = UniqueFd(::open(temp->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat written_info {};
  if (!written.fd || ::fstat(written.fd.get(), &written_info) != 0) return os_error(errno);
  written.stamp = stamp_of(written_info);

  // The name may be taken: by an earlier copy of this same task with the same content (a
  // completion whose source could not be removed, or one left by a copy that died), which is
  // replaced; by another copy's placeholder, which that copy fills at once; or by anything else,
  // an edited copy of this task included, which is kept, and the next free "-N" name is used.
  std::string placed;
  bool placed_new = false;
  for (int number = 1, vanished = 0; placed.empty();) {
    if (number > kMaxNameNumber || vanished > kMaxVanishedTries) return os_error(EEXIST);
    const std::string candidate = number == 1 ? std::string(*name) : numbered_name(*name, number);
    const std::string dest = join_path(dest_dir, candidate);
    auto published = temp->publish_new(dest);
    if (!published) return Error{published.error()};
    if (*published) {
      placed = candidate;
      placed_new = true;
      break;
    }
    at_store_step(StoreStep::kNameTaken, dest);
    switch (occupant_of(dest, *task)) {
      case Occupant::kGone: ++vanished; break;
      case Occupant::kPlaceholder:
        if (placeholder_settled(dest, *task)) break;
        [[fallthrough]];
      case Occupant::kSameTask:
        if (auto replaced = temp->replace(dest); !replaced) return Error{replaced.error()};
        placed = candidate;
        break;
      case Occupant::kOther: ++number; break;
    }
  }
  at_store_step(StoreStep::kPlaced, join_path(dest_dir, placed));

  // The change time is looked at just before the claim: the rename that claims the file moves it.
  struct stat before_claim {};
  const bool ctime_kept = ::fstat(read.fd.get(), &before_claim) == 0 &&
                          stamp_of(before_claim).ctime_ns == read.stamp.ctime_ns;
  auto claim = Claim::take(source_dir, *name);
  if (!claim) {
    // Gone meanwhile (removed by hand, or moved by a copy before this lock was taken), or it
    // stays where it is because it could not be taken (a full disk, a failing file system):
    // either way the new file goes. A copy that this move replaced was the only one left, and
    // stays.
    if (placed_new) withdraw(dest_dir, placed, written);
    return Error{claim.error()};
  }
  at_store_step(StoreStep::kSourceClaimed, claim->path());
  const auto settled = [&]() -> Result<Task> {
    return claim_settled(source, dest_dir, placed, written, *claim, *task, to);
  };
  struct stat claimed {};
  if (::stat(claim->path().c_str(), &claimed) != 0 && errno == ENOENT) return settled();
  const FileStamp found = stamp_of(claimed);
  const bool unchanged = ctime_kept && found.same_file(read.stamp) &&
                         found.size == read.stamp.size && found.mtime_ns == read.stamp.mtime_ns;
  // Compared: its inode may be freed now. Closed before the file is removed, so that a FUSE
  // mount removes it at once rather than keeping it hidden in the claim's folder.
  read.fd.close();
  if (unchanged) {
    if (::unlink(claim->path().c_str()) != 0) {
      if (errno == ENOENT) return settled();
      return os_error(errno);
    }
    claim->drop_folder();
    task->file = relative_file(to, placed);
    return std::move(*task);
  }
  // Saved or edited since it was read: the new file would lose that, so the move is taken back
  // and the task stays where it was, as it now is.
  put_back_or_drop(*claim, source_dir);
  withdraw(dest_dir, placed, written);
  return os_error(EAGAIN);
}

}  // namespace

Result<std::vector<Task>> list(const std::string& root) {
  ListGeneration unused;
  return list_with(root, nullptr, unused);
}

Result<std::vector<Task>> list(const std::string& root, ListCache& cache) {
  ListGeneration unused;
  return list_with(root, &cache, unused);
}

Result<std::vector<Task>> list(const std::string& root, ListCache& cache, ListGeneration& generation) {
  return list_with(root, &cache, generation);
}

bool unchanged_since(const std::string& root, ListCache& cache, const ListGeneration& generation) {
  return folder_unchanged(root, kInbox, cache, generation.inbox) &&
         folder_unchanged(root, kArchive, cache, generation.archive);
}

Result<Task> create(const std::string& root, Task task) { return create_at(root, std::move(task), local_now()); }

Result<Task> create_at(const std::string& root, Task task, const LocalTime& now) {
  const std::string inbox = join_path(root, kInbox);
  if (auto made = create_dir_all(inbox); !made) return Error{made.error()};

  const std::string stem = "task_" + file_stamp(now) + "_" + slug(task.title);
  task.status = "open";
  task.created = rfc3339(now);
  auto temp = TempFile::write(inbox, serialize(task));
  if (!temp) return Error{temp.error()};

  // Another copy may pick the same name at the same moment: publishing never replaces a file,
  // and a clash moves on to the next number.
  for (int number = 1; number <= kMaxNameNumber; ++number) {
    const std::string name = number == 1 ? stem + ".md" : stem + "-" + std::to_string(number) + ".md";
    const std::string path = join_path(inbox, name);
    if (path_exists(path)) continue;
    auto published = temp->publish_new(path);
    if (!published) return Error{published.error()};
    if (*published) {
      task.file = relative_file(kInbox, name);
      return task;
    }
  }
  return os_error(EEXIST);
}

Result<Task> archive(const std::string& root, const std::string& file) {
  return move_task(root, file, kInbox, kArchive, "done", kNotInInboxText);
}

Result<Task> unarchive(const std::string& root, const std::string& file) {
  return move_task(root, file, kArchive, kInbox, "open", kNotInArchiveText);
}

}  // namespace jorvel::task
