#include "task/folder.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "task/file_io.hpp"
#include "task/slug.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

constexpr std::string_view kInbox = "inbox";
constexpr std::string_view kArchive = "archive";
constexpr std::string_view kExtension = "md";
// Far beyond any real folder; only a file system that reports every name as taken gets here.
constexpr int kMaxNameNumber = 1'000'000;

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

// Lists one sub-folder into `tasks`. A sub-folder that cannot be examined is no error.
Result<void> list_folder(const std::string& root, std::string_view folder, std::vector<Task>& tasks) {
  const std::string dir_path = join_path(root, folder);
  struct stat info {};
  if (!check_path(dir_path) || ::stat(dir_path.c_str(), &info) != 0) return {};
  DirHandle dir(::opendir(dir_path.c_str()));
  if (!dir) return os_error(errno);
  // Names first: the result can then be sized once, which matters for folders of thousands.
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return os_error(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Exactly "md": a listing never offers ".MD" files or the temporary files of writers.
    if (extension(name) != kExtension) continue;
    names.emplace_back(name);
  }
  tasks.reserve(tasks.size() + names.size());
  std::string text;
  for (const std::string& name : names) {
    if (const int err = read_file_at(::dirfd(dir.get()), name.c_str(), text)) {
      // Another copy completed or reopened the task since the listing: it shows up in the
      // other sub-folder, or at the next poll.
      if (err == ENOENT) continue;
      return os_error(err);
    }
    if (!is_valid_utf8(text)) return Error{kInvalidUtf8Text};
    if (auto task = parse(text, relative_file(folder, lossy_utf8(name)))) {
      tasks.push_back(std::move(*task));
    }
  }
  return {};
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

// Rewrites the task at `file` from one sub-folder into the other with the new status; the
// source is removed only after the new file is in place.
Result<Task> move_task(const std::string& root, const std::string& file, std::string_view from,
                       std::string_view to, const char* status, const char* wrong_place_text) {
  const auto name = name_in(file, from);
  if (!name) return Error{wrong_place_text};
  const std::string source = join_path(join_path(root, from), *name);

  auto text = read_text(source);
  if (!text) return Error{text.error()};
  auto task = parse(*text, file);
  if (!task) return Error{kNotTaskFileText};
  task->status = status;
  if (name->empty()) return Error{kBadFileNameText};

  const std::string dest_dir = join_path(root, to);
  if (auto made = create_dir_all(dest_dir); !made) return Error{made.error()};
  const std::string content = serialize(*task);
  auto temp = TempFile::write(dest_dir, content);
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
      auto published = temp->publish_new(dest, content);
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

  if (auto removed = remove_file(source); !removed) return Error{removed.error()};
  task->file = relative_file(to, placed);
  return std::move(*task);
}

}  // namespace

Result<std::vector<Task>> list(const std::string& root) {
  std::vector<Task> tasks;
  for (const std::string_view folder : {kInbox, kArchive}) {
    if (auto listed = list_folder(root, folder, tasks); !listed) return Error{listed.error()};
  }
  return tasks;
}

Result<Task> create(const std::string& root, Task task) { return create_at(root, std::move(task), local_now()); }

Result<Task> create_at(const std::string& root, Task task, const LocalTime& now) {
  const std::string inbox = join_path(root, kInbox);
  if (auto made = create_dir_all(inbox); !made) return Error{made.error()};

  const std::string stem = "task_" + file_stamp(now) + "_" + slug(task.title);
  task.status = "open";
  task.created = rfc3339(now);
  const std::string content = serialize(task);
  auto temp = TempFile::write(inbox, content);
  if (!temp) return Error{temp.error()};

  // Another copy may pick the same name at the same moment: publishing never replaces a file,
  // and a clash moves on to the next number.
  for (int number = 1; number <= kMaxNameNumber; ++number) {
    const std::string name = number == 1 ? stem + ".md" : stem + "-" + std::to_string(number) + ".md";
    const std::string path = join_path(inbox, name);
    if (path_exists(path)) continue;
    auto published = temp->publish_new(path, content);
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
