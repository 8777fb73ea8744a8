#include "task/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "base/progress.hpp"
#include "base/utf8.hpp"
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
constexpr std::string_view kClaimPrefix = "~$jorvel-claim-";
constexpr int kClaimRandomDigits = 8;
constexpr mode_t kNewDirMode = 0777;
// Claim names are random; a clash only means another try.
constexpr int kClaimAttempts = 64;
// Far beyond any real folder; only a file system that reports every name as taken gets here.
constexpr int kMaxNameNumber = 1'000'000;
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

// "name-2.md" for ("name.md", 2); the number goes before the extension.
std::string numbered_name(std::string_view name, int number) {
  const auto ext = extension(name);
  const std::string_view stem = ext ? name.substr(0, name.size() - ext->size() - 1) : name;
  std::string result(stem);
  result += '-';
  result += std::to_string(number);
  if (ext) {
    result += '.';
    result += *ext;
  }
  return result;
}

std::string relative_file(std::string_view folder, std::string_view name) {
  std::string file(folder);
  file += '/';
  file += name;
  return file;
}

// Whether `a` and `b` are the same task apart from its status: what two moves of one task write.
bool same_but_status(Task a, Task b) {
  a.status = b.status;
  a.file = b.file;
  return serialize(a) == serialize(b);
}

// The task file at `path`, or nothing when it cannot be read as one.
std::optional<Task> task_at(const std::string& path) {
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse(*text, "");
}

// A claim is a new folder "~$jorvel-claim-", the second it was made, "-" and random hex digits,
// next to the file it takes, which is moved into it under its own name: a name may use all the
// bytes a file name can have, so nothing can be added to it. Claims of the older form, a file
// "~$jorvel-claim-<second>-<digits>-<name>" whose name was cut to fit, are still settled.
std::string claim_folder_name(std::time_t at) {
  std::string claim(kClaimPrefix);
  claim += std::to_string(at);
  claim += '-';
  claim += random_hex(kClaimRandomDigits);
  return claim;
}

struct ClaimName {
  std::time_t since = 0;
  std::optional<std::string_view> file_name;  // the older form only
};

std::optional<ClaimName> parse_claim(std::string_view entry) {
  if (!entry.starts_with(kClaimPrefix)) return std::nullopt;
  entry.remove_prefix(kClaimPrefix.size());
  ClaimName claim;
  const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), claim.since);
  if (error != std::errc{}) return std::nullopt;
  entry.remove_prefix(static_cast<std::size_t>(end - entry.data()));
  if (entry.size() < kClaimRandomDigits + 1 || entry[0] != '-') return std::nullopt;
  if (entry.size() == kClaimRandomDigits + 1) return claim;
  if (entry.size() < kClaimRandomDigits + 3 || entry[kClaimRandomDigits + 1] != '-')
    return std::nullopt;
  claim.file_name = entry.substr(kClaimRandomDigits + 2);
  return claim;
}

// The name of the one entry of the claim folder at `path`: empty when it holds none.
std::string claimed_name(const std::string& path) {
  UniqueDir inside(::opendir(path.c_str()));
  while (inside) {
    const dirent* item = ::readdir(inside.get());
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
  return {};
}

// Whether `path` is an empty regular file: another copy's placeholder, which holds no task.
bool is_empty_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// A file taken away from `dir` under a claim. While it is claimed, nothing else can come to
// stand in its place in the claim, and whatever is put under its name meanwhile is another file.
class Claim {
 public:
  // Takes `name` in `dir`: the error of the rename when it cannot (ENOENT: nothing is there).
  static Result<Claim> take(const std::string& dir, std::string_view name) {
    Claim claim(dir, "", std::string(name));
    for (int attempt = 0;; ++attempt) {
      if (attempt == kClaimAttempts) return os_error(EEXIST);
      claim.folder_ = join_path(dir, claim_folder_name(store_now()));
      if (::mkdir(claim.folder_.c_str(), kNewDirMode) == 0) break;
      if (errno != EEXIST) return os_error(errno);
    }
    if (::rename(join_path(dir, name).c_str(), claim.path().c_str()) != 0) {
      const int err = errno;
      ::rmdir(claim.folder_.c_str());
      return os_error(err);
    }
    return claim;
  }

  // The claim `entry` found in `dir`, taken afresh under a new claim of this copy's own,
  // so that two listings never settle the same claim twice. Nothing when another took it first,
  // or it holds no file (its copy died before or after the file was in it; it is removed).
  static std::optional<Claim> take_over(const std::string& dir, std::string_view entry,
                                        const ClaimName& found) {
    const std::string old_path = join_path(dir, entry);
    Claim claim(dir, join_path(dir, claim_folder_name(store_now())), "");
    if (found.file_name) {
      claim.name_ = *found.file_name;
      if (::mkdir(claim.folder_.c_str(), kNewDirMode) != 0) return std::nullopt;
      if (::rename(old_path.c_str(), claim.path().c_str()) != 0) {
        ::rmdir(claim.folder_.c_str());
        return std::nullopt;
      }
      return claim;
    }
    if (::rename(old_path.c_str(), claim.folder_.c_str()) != 0) return std::nullopt;
    claim.name_ = claimed_name(claim.folder_);
    if (!claim.name_.empty()) return claim;
    ::rmdir(claim.folder_.c_str());
    return std::nullopt;
  }

  const std::string& name() const { return name_; }
  std::string path() const { return join_path(folder_, name_); }

  // Removes the claimed file with its claim.
  Result<void> remove() const {
    if (::unlink(path().c_str()) != 0) return os_error(errno);
    ::rmdir(folder_.c_str());
    return {};
  }

  // Puts the file back under its own name where nothing stands there now: false, and the claim
  // stays, when the name is taken.
  Result<bool> put_back() const {
    auto moved = move_no_replace(path(), join_path(dir_, name_));
    if (moved && *moved) ::rmdir(folder_.c_str());
    return moved;
  }

 private:
  Claim(std::string dir, std::string folder, std::string name)
      : dir_(std::move(dir)), folder_(std::move(folder)), name_(std::move(name)) {}
  std::string dir_;
  std::string folder_;
  std::string name_;
};

// Puts a claimed file back, or removes it when what it holds already stands at its name (the
// same task with the same content, or an empty file, which holds nothing). Anything else that
// took its name meanwhile is kept, and so is the claim, which a listing settles later.
void put_back_or_drop(const Claim& claim, const std::string& dir) {
  auto back = claim.put_back();
  if (!back || *back) return;
  const auto held = task_at(claim.path());
  const auto there = task_at(join_path(dir, claim.name()));
  if (is_empty_file(claim.path()) || (held && there && *held == *there)) (void)claim.remove();
}

// Settles a claim whose copy died between taking a file and removing it: it is removed when the
// task it holds already stands, with the same content, in either sub-folder (the move had put it
// in place), else put back under its own name, never beside another file. Under the task's lock,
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

// Removes the task locks of copies that died holding them (they lie in the storage folder
// itself, beside the sub-folders).
void tidy_locks(const std::string& root) {
  if (!check_path(root)) return;
  UniqueDir dir(::opendir(root.empty() ? "." : root.c_str()));
  if (!dir) return;
  std::vector<std::string> locks;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_lock_name(entry->d_name)) locks.emplace_back(entry->d_name);
  }
  const std::time_t now = store_now();
  for (const std::string& lock : locks) remove_if_abandoned(root, lock, now);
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

Occupant occupant_of(const std::string& path, const std::string& created) {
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
  if (created.empty() || !is_valid_utf8(text)) return Occupant::kOther;
  const auto task = parse(text, "");
  return task && task->created == created ? Occupant::kSameTask : Occupant::kOther;
}

// Waits for the placeholder at `path` to be filled or removed by the copy that made it: false
// when it is still an empty file after kPlaceholderPatience, and so a dead copy's leftover.
bool placeholder_settled(const std::string& path, const std::string& created) {
  at_store_step(StoreStep::kPlaceholderSeen, path);
  const auto deadline = std::chrono::steady_clock::now() + kPlaceholderPatience;
  while (occupant_of(path, created) == Occupant::kPlaceholder) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// Removes the file that a move put at `path`, when it is still exactly that file: taken under a
// claim first, so that a file put there meanwhile is never the one removed. The rename that
// placed it changed its change time, so size and modification time tell an edit in place.
void withdraw(const std::string& dir, const std::string& name, const FileStamp& written) {
  auto claim = Claim::take(dir, name);
  if (!claim) return;
  struct stat info {};
  if (::stat(claim->path().c_str(), &info) == 0) {
    const FileStamp found = stamp_of(info);
    if (found.same_file(written) && found.size == written.size &&
        found.mtime_ns == written.mtime_ns) {
      (void)claim->remove();
      return;
    }
  }
  put_back_or_drop(*claim, dir);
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

  // The name may be taken: by an earlier copy of this same task (a completion whose source
  // could not be removed, or one left by a copy that died), which is replaced; by another copy's
  // placeholder, which that copy fills at once; or by another task, which is kept, and the next
  // free "-N" name is used.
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
    switch (occupant_of(dest, task->created)) {
      case Occupant::kGone: ++vanished; break;
      case Occupant::kPlaceholder:
        if (placeholder_settled(dest, task->created)) break;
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
    // Removed meanwhile by hand, or gone with a copy's move before this lock was taken. A copy
    // that this move replaced was the only one left, and stays.
    if (placed_new) withdraw(dest_dir, placed, written.stamp);
    return Error{claim.error()};
  }
  at_store_step(StoreStep::kSourceClaimed, claim->path());
  struct stat claimed {};
  if (ctime_kept && ::stat(claim->path().c_str(), &claimed) == 0) {
    const FileStamp found = stamp_of(claimed);
    if (found.same_file(read.stamp) && found.size == read.stamp.size &&
        found.mtime_ns == read.stamp.mtime_ns) {
      if (auto removed = claim->remove(); !removed) return Error{removed.error()};
      task->file = relative_file(to, placed);
      return std::move(*task);
    }
  }
  // Saved or edited since it was read: the new file would lose that, so the move is taken back
  // and the task stays where it was, as it now is.
  put_back_or_drop(*claim, source_dir);
  withdraw(dest_dir, placed, written.stamp);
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
