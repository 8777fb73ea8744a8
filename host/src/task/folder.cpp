#include "task/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "task/file_io.hpp"
#include "task/list_cache.hpp"
#include "task/slug.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

constexpr std::string_view kInbox = "inbox";
constexpr std::string_view kArchive = "archive";
constexpr std::string_view kExtension = "md";
// Far beyond any real folder; only a file system that reports every name as taken gets here.
constexpr int kMaxNameNumber = 1'000'000;

// The store's own temporary files are only ever this old when their writer died; another copy's
// write in progress takes well under a second.
constexpr std::time_t kStaleTempSeconds = 60 * 60;
// A source file taken away under a claim name lives there for two system calls; one left this long
// belongs to a copy that died between them, and goes back under its own name.
constexpr std::time_t kStaleClaimSeconds = 60;
constexpr std::string_view kClaimPrefix = "~$jorvel-claim-";
constexpr int kClaimRandomDigits = 8;
// The longest file name that common file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

constexpr const char* kNotInInboxText = "inbox/ 直下のファイルだけ完了にできます";
constexpr const char* kNotInArchiveText = "archive/ 直下のファイルだけ未完了に戻せます";
constexpr const char* kNotTaskFileText = "frontmatterを読めません";
constexpr const char* kBadFileNameText = "ファイル名が不正です";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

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

// A claim name: "~$jorvel-claim-", the second it was taken, "-", random hex digits, "-" and
// the file's own name, cut from the front when the whole would be too long for a file name.
std::string claim_name(std::string_view name, std::time_t now) {
  std::string claim(kClaimPrefix);
  claim += std::to_string(now);
  claim += '-';
  claim += random_hex(kClaimRandomDigits);
  claim += '-';
  if (claim.size() + name.size() > kMaxNameBytes) {
    name.remove_prefix(claim.size() + name.size() - kMaxNameBytes);
    // Not in the middle of a UTF-8 sequence.
    while (!name.empty() && (static_cast<unsigned char>(name.front()) & 0xC0) == 0x80) name.remove_prefix(1);
  }
  claim += name;
  return claim;
}

struct Claim {
  std::time_t since = 0;
  std::string_view name;
};

std::optional<Claim> parse_claim(std::string_view entry) {
  if (!entry.starts_with(kClaimPrefix)) return std::nullopt;
  entry.remove_prefix(kClaimPrefix.size());
  Claim claim;
  const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), claim.since);
  if (error != std::errc{}) return std::nullopt;
  entry.remove_prefix(static_cast<std::size_t>(end - entry.data()));
  if (entry.size() < kClaimRandomDigits + 3 || entry[0] != '-' || entry[kClaimRandomDigits + 1] != '-') {
    return std::nullopt;
  }
  claim.name = entry.substr(kClaimRandomDigits + 2);
  return claim;
}

// Puts a file taken away under a claim name back under `name` in `dir`, or under the next free
// "-N" name when another file has taken that one meanwhile; never replaces anything.
Result<void> restore_claim(const std::string& dir, const std::string& claimed, std::string_view name) {
  for (int number = 1; number <= kMaxNameNumber; ++number) {
    const std::string candidate = number == 1 ? std::string(name) : numbered_name(name, number);
    auto moved = move_no_replace(claimed, join_path(dir, candidate));
    if (!moved) return Error{moved.error()};
    if (*moved) return {};
  }
  return os_error(EEXIST);
}

// Removes the store's own temporary files whose writer died long ago, and puts back the files of
// moves that died half-way. Every failure is left for the next listing.
void tidy(const std::string& dir_path, int dir_fd, const std::vector<std::string>& leftovers) {
  const std::time_t now = std::time(nullptr);
  for (const std::string& entry : leftovers) {
    if (is_temp_file_name(entry)) {
      struct stat info {};
      if (::fstatat(dir_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
          now - info.st_mtime > kStaleTempSeconds) {
        ::unlinkat(dir_fd, entry.c_str(), 0);
      }
    } else if (const auto claim = parse_claim(entry); claim && now - claim->since > kStaleClaimSeconds) {
      // Claimed afresh first, so that two listings never put back the same file twice.
      const std::string claimed = join_path(dir_path, claim_name(claim->name, now));
      if (::rename(join_path(dir_path, entry).c_str(), claimed.c_str()) != 0) continue;
      if (!restore_claim(dir_path, claimed, claim->name)) continue;
    }
  }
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
Result<std::optional<Task>> read_entry(int dir_fd, std::string_view folder, const std::string& name,
                                       std::string& buffer) {
  if (const int err = read_file_at(dir_fd, name.c_str(), buffer)) {
    // ENOENT: another copy completed or reopened the task since the listing; it shows up in the
    // other sub-folder, or at the next poll. EINVAL and EFBIG: a pipe, a device or a file far
    // larger than any request, none of them a task file.
    if (err == ENOENT || err == EINVAL || err == EFBIG) return std::optional<Task>();
    return os_error(err);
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
  DirHandle dir(::opendir(dir_path.c_str()));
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
  if (!leftovers.empty()) tidy(dir_path, ::dirfd(dir.get()), leftovers);
  tasks.reserve(tasks.size() + names.size());
  std::string buffer;
  std::optional<ListCache::Pass> pass;
  if (cache != nullptr) pass.emplace(cache->begin(dir_path, ::dirfd(dir.get())));
  for (const std::string& name : names) {
    const auto read = [&] { return read_entry(::dirfd(dir.get()), folder, name, buffer); };
    auto task = pass ? pass->read(name, read) : read();
    if (!task) return Error{task.error()};
    if (*task) tasks.push_back(std::move(**task));
  }
  if (pass) generation = pass->finished();
  return {};
}

// Both sub-folders, inbox first.
Result<std::vector<Task>> list_with(const std::string& root, ListCache* cache,
                                    ListGeneration& generation) {
  std::vector<Task> tasks;
  generation = {};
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
  DirHandle dir(::opendir(dir_path.c_str()));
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

// Whether the file at `path` holds the task created at `created`.
bool holds_same_task(const std::string& path, const std::string& created) {
  if (created.empty()) return false;
  const auto text = read_text(path);
  if (!text) return false;
  const auto task = parse(*text, "");
  return task && task->created == created;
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

// Removes the source of a move, if it is still the file that was read. It is first taken away
// under a claim name, atomically, so that no other copy can put a file there in between; a file
// that turns out to be another one (another copy moved the task back meanwhile) is that copy's
// task and goes back. A crash in between leaves the claim, which a later listing puts back.
Result<void> remove_source(const std::string& dir, std::string_view name, const FileId& read) {
  const std::string source = join_path(dir, name);
  const std::string claimed = join_path(dir, claim_name(name, std::time(nullptr)));
  if (::rename(source.c_str(), claimed.c_str()) != 0) return os_error(errno);
  struct stat info {};
  if (::stat(claimed.c_str(), &info) == 0 && FileId{info.st_dev, info.st_ino} == read) {
    if (::unlink(claimed.c_str()) != 0) return os_error(errno);
    return {};
  }
  return restore_claim(dir, claimed, name);
}

// Rewrites the task at `file` from one sub-folder into the other with the new status; the
// source is removed only after the new file is in place.
Result<Task> move_task(const std::string& root, const std::string& file, std::string_view from,
                       std::string_view to, const char* status, const char* wrong_place_text) {
  const auto name = name_in(file, from);
  if (!name) return Error{wrong_place_text};
  const std::string source_dir = join_path(root, from);
  const std::string source = join_path(source_dir, *name);

  FileId read_id;
  auto text = read_text(source, &read_id);
  if (!text) return Error{text.error()};
  auto task = parse(*text, file);
  if (!task) return Error{kNotTaskFileText};
  task->status = status;
  if (name->empty()) return Error{kBadFileNameText};

  const std::string dest_dir = join_path(root, to);
  if (auto made = create_dir_all(dest_dir); !made) return Error{made.error()};
  auto temp = TempFile::write(dest_dir, serialize(*task));
  if (!temp) return Error{temp.error()};

  // The name may be taken: by an earlier copy of this same task (a completion whose source
  // could not be removed, or one made at the same time by another copy of the program), which
  // is replaced; or by another task, which is kept, and the next free "-N" name is used.
  std::string placed;
  for (int number = 1; placed.empty(); ) {
    if (number > kMaxNameNumber) return os_error(EEXIST);
    const std::string candidate = number == 1 ? std::string(*name) : numbered_name(*name, number);
    const std::string dest = join_path(dest_dir, candidate);
    if (!path_exists(dest)) {
      auto published = temp->publish_new(dest);
      if (!published) return Error{published.error()};
      if (*published) {
        placed = candidate;
      } else if (!holds_same_task(dest, task->created)) {
        // Taken just now by something else, or by a link that leads nowhere.
        ++number;
      }
    } else if (holds_same_task(dest, task->created)) {
      if (auto replaced = temp->replace(dest); !replaced) return Error{replaced.error()};
      placed = candidate;
    } else {
      ++number;
    }
  }

  if (auto removed = remove_source(source_dir, *name, read_id); !removed) return Error{removed.error()};
  task->file = relative_file(to, placed);
  return std::move(*task);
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
