/*
 * Takes a file out of sight by making a fresh claim folder beside it (prefix, the current second,
 * "-" and random hex) and renaming the file into it, so a rename that succeeds belongs to one
 * caller only. take_over settles claims found in a listing: an older-form claim file is moved into
 * a new folder, and a folder-form claim is renamed whole to a new folder name. put_back and
 * put_back_or_drop bring the file back without replacing anything, falling to a "-N" name when
 * needed. withdraw removes a written file only while stat proves it is the one written, checking
 * again after moving it aside.
 */
#include "task/claim.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "task/store_hooks.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

// parse_claim counts on this width: the folder form ends in "-" and exactly 8 digits, and the
// older form adds "-" and a name of at least one byte, 11 bytes or more after the second.
constexpr int kClaimRandomDigits = 8;
constexpr mode_t kNewDirMode = 0777;
// Claim names are random; a clash only means another try.
constexpr int kClaimAttempts = 64;

// The part after the last ".", where a name that starts with its only "." has none.
std::optional<std::string_view> extension_of(std::string_view name) {
  // Without this, ".." would give an empty extension, since its last dot is not at 0.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string claim_folder_name(std::time_t at) {
  std::string claim(kClaimPrefix);
  claim += std::to_string(at);
  claim += '-';
  claim += random_hex(kClaimRandomDigits);
  return claim;
}

}  // namespace

std::string numbered_name(std::string_view name, int number) {
  const auto ext = extension_of(name);
  // "name.md", 2 gives "name-2.md"; "README" gives "README-2"; ".bashrc" has no extension and
  // gives ".bashrc-2".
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

// Taken by value, so overwriting status and file changes only these copies before the serialized
// texts are compared.
bool same_but_status(Task a, Task b) {
  a.status = b.status;
  a.file = b.file;
  return serialize(a) == serialize(b);
}

std::optional<Task> task_at(const std::string& path) {
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse(*text, "");
}

bool is_empty_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

std::optional<ClaimName> parse_claim(std::string_view entry) {
  if (!entry.starts_with(kClaimPrefix)) return std::nullopt;
  entry.remove_prefix(kClaimPrefix.size());
  ClaimName claim;
  // For "~$jorvel-claim-42-0a1b2c3d", since becomes 42 and "-0a1b2c3d" is left: 9 bytes, the
  // folder form. "-0a1b2c3d-x.md" is 14 bytes with "-" at index 9, so file_name is "x.md".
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

std::string claimed_name(const std::string& path) {
  // When opendir fails the handle is empty, the loop never runs and the name is empty.
  UniqueDir inside(::opendir(path.c_str()));
  while (inside) {
    const dirent* item = ::readdir(inside.get());
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
  return {};
}

Result<Claim> Claim::take(const std::string& dir, std::string_view name) {
  Claim claim(dir, "", std::string(name));
  // Only EEXIST, a clash of random names, leads to another try; any other mkdir error returns at
  // once.
  for (int attempt = 0;; ++attempt) {
    if (attempt == kClaimAttempts) return os_error(EEXIST);
    claim.folder_ = join_path(dir, claim_folder_name(store_now()));
    if (::mkdir(claim.folder_.c_str(), kNewDirMode) == 0) break;
    if (errno != EEXIST) return os_error(errno);
  }
  if (::rename(join_path(dir, name).c_str(), claim.path().c_str()) != 0) {
    // Saved before rmdir, which may overwrite errno.
    const int err = errno;
    ::rmdir(claim.folder_.c_str());
    return os_error(err);
  }
  return claim;
}

std::optional<Claim> Claim::take_over(const std::string& dir, std::string_view entry,
                                      const ClaimName& found) {
  const std::string old_path = join_path(dir, entry);
  Claim claim(dir, join_path(dir, claim_folder_name(store_now())), "");
  // An older-form claim is a file in dir itself, so it needs a new folder; a failed rename means
  // another copy took it first.
  if (found.file_name) {
    claim.name_ = *found.file_name;
    if (::mkdir(claim.folder_.c_str(), kNewDirMode) != 0) return std::nullopt;
    if (::rename(old_path.c_str(), claim.path().c_str()) != 0) {
      ::rmdir(claim.folder_.c_str());
      return std::nullopt;
    }
    return claim;
  }
  // A folder-form claim moves in one rename, so of two listings only one gets it.
  if (::rename(old_path.c_str(), claim.folder_.c_str()) != 0) return std::nullopt;
  claim.name_ = claimed_name(claim.folder_);
  // An empty folder holds no file: it is removed and nothing is returned.
  if (!claim.name_.empty()) return claim;
  ::rmdir(claim.folder_.c_str());
  return std::nullopt;
}

Result<void> Claim::remove() const {
  // The folder goes only once the file is gone; drop_folder ignores a failed rmdir.
  if (::unlink(path().c_str()) != 0) return os_error(errno);
  drop_folder();
  return {};
}

void Claim::drop_folder() const { ::rmdir(folder_.c_str()); }

Result<bool> Claim::put_back() const {
  auto moved = move_no_replace(path(), join_path(dir_, name_));
  if (moved && *moved) drop_folder();
  return moved;
}

void put_back_or_drop(const Claim& claim, const std::string& dir) {
  auto back = claim.put_back();
  // Goes on only when the move succeeded in reporting that the name is taken.
  if (!back || *back) return;
  const auto held = task_at(claim.path());
  const auto there = task_at(join_path(dir, claim.name()));
  if (is_empty_file(claim.path()) || (held && there && *held == *there)) {
    (void)claim.remove();
    return;
  }
  // Left claimed, it would stay hidden: a listing would only take it afresh, minute after
  // minute, and an edit in it would never be seen.
  if (move_to_free_name(claim.path(), dir, claim.name())) claim.drop_folder();
}

Result<std::string> move_to_free_name(const std::string& from, const std::string& dir,
                                      std::string_view name) {
  // Number 1 is the name itself, so the tries go "name.md", "name-2.md", "name-3.md"; an error
  // from a move ends the search.
  for (int number = 1; number <= kMaxNameNumber; ++number) {
    std::string candidate = number == 1 ? std::string(name) : numbered_name(name, number);
    auto moved = move_no_replace(from, join_path(dir, candidate));
    if (!moved) return Error{moved.error()};
    if (*moved) return candidate;
  }
  return os_error(EEXIST);
}

bool is_as_written(const std::string& path, const OpenFile& written) {
  struct stat info {};
  // lstat, so a symbolic link put at the name is not followed; S_ISREG then rejects it.
  if (::lstat(path.c_str(), &info) != 0) return false;
  const FileStamp found = stamp_of(info);
  return S_ISREG(info.st_mode) && found.same_file(written.stamp) &&
         found.size == written.stamp.size && found.mtime_ns == written.stamp.mtime_ns;
}

void withdraw(const std::string& dir, const std::string& name, const OpenFile& written) {
  const std::string path = join_path(dir, name);
  if (!is_as_written(path, written)) return;
  // A temporary name in the same folder keeps the rename inside it, so no new entry in another
  // folder is needed.
  const std::string aside = join_path(dir, temp_file_name());
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    // A folder too full even for a new name in it: removed where it stands, proven this
    // moment to be the file written. Leaving it would leave the task open and done.
    if ((errno == ENOSPC || errno == EDQUOT) && is_as_written(path, written)) {
      ::unlink(path.c_str());
    }
    return;
  }
  // Checked again because another file may have taken the name between the first look and the
  // rename.
  if (is_as_written(aside, written)) {
    ::unlink(aside.c_str());
    return;
  }
  // Replaced in the instant between the look and taking it aside: another copy's or a person's
  // file, which goes back (beside whatever took its name meanwhile).
  (void)move_to_free_name(aside, dir, name);
}

}  // namespace jorvel::task
