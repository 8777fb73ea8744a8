#pragma once
// Taking a file away from its name for the few system calls in which a move or a listing decides
// what becomes of it, and putting what is not removed back where it is seen. Whatever another
// copy or a person put at a name meanwhile is never what is removed: a file is removed only
// when it is proven to be the one meant (its numbers, size and modification time), or when what
// it holds stands elsewhere already.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "task/file_io.hpp"
#include "task/records.hpp"

namespace jorvel::task {

inline constexpr std::string_view kClaimPrefix = "~$jorvel-claim-";
// Far beyond any real folder; only a file system that reports every name as taken gets here.
inline constexpr int kMaxNameNumber = 1'000'000;

// "name-2.md" for ("name.md", 2); the number goes before the extension.
std::string numbered_name(std::string_view name, int number);

// Whether `a` and `b` are the same task apart from its status: what two moves of one task write.
bool same_but_status(Task a, Task b);
// The task file at `path`, or nothing when it cannot be read as one.
std::optional<Task> task_at(const std::string& path);
// Whether `path` is an empty regular file: another copy's placeholder, which holds no task.
bool is_empty_file(const std::string& path);

// A claim is a new folder "~$jorvel-claim-", the second it was made, "-" and random hex digits,
// next to the file it takes, which is moved into it under its own name: a name may use all the
// bytes a file name can have, so nothing can be added to it. Claims of the older form, a file
// "~$jorvel-claim-<second>-<digits>-<name>" whose name was cut to fit, are still settled.
struct ClaimName {
  std::time_t since = 0;
  std::optional<std::string_view> file_name;  // the older form only
};
std::optional<ClaimName> parse_claim(std::string_view entry);
// The name of the one entry of the claim folder at `path`: empty when it holds none.
std::string claimed_name(const std::string& path);

// A file taken away from `dir` under a claim. While it is claimed, nothing else can come to
// stand in its place in the claim, and whatever is put under its name meanwhile is another file.
class Claim {
 public:
  // Takes `name` in `dir`: the error of the mkdir or the rename when it cannot (ENOENT: nothing
  // is there).
  static Result<Claim> take(const std::string& dir, std::string_view name);

  // The claim `entry` found in `dir`, taken afresh under a new claim of this copy's own,
  // so that two listings never settle the same claim twice. Nothing when another took it first,
  // or it holds no file (its copy died before or after the file was in it; it is removed).
  static std::optional<Claim> take_over(const std::string& dir, std::string_view entry,
                                        const ClaimName& found);

  const std::string& name() const { return name_; }
  std::string path() const { return join_path(folder_, name_); }

  // Removes the claimed file with its claim.
  Result<void> remove() const;
  // Removes the claim's folder where it is empty. Where the claimed file was removed while still
  // open (a move keeps its source open), a FUSE mount keeps a hidden entry for it until it is
  // closed, and the folder can only go after that.
  void drop_folder() const;

  // Puts the file back under its own name where nothing stands there now: false, and the claim
  // stays, when the name is taken.
  Result<bool> put_back() const;

 private:
  Claim(std::string dir, std::string folder, std::string name)
      : dir_(std::move(dir)), folder_(std::move(folder)), name_(std::move(name)) {}
  std::string dir_;
  std::string folder_;
  std::string name_;
};

// Puts a claimed file back, or removes it when what it holds already stands at its name (the
// same task with the same content, or an empty file, which holds nothing). Anything else that
// took its name meanwhile is kept, and the claimed file goes beside it under the next free "-N"
// name, so that both are seen; a failure leaves the claim for a listing to settle.
void put_back_or_drop(const Claim& claim, const std::string& dir);

// Moves the file `from` to `name` in `dir`, or to the next free "-N" name when that is taken,
// never replacing anything: the name it took.
Result<std::string> move_to_free_name(const std::string& from, const std::string& dir,
                                      std::string_view name);

// Whether `path` names the very file that `written` was kept open on, still as it was written
// (its size and modification time): a file put there since, or an edit, is not.
bool is_as_written(const std::string& path, const OpenFile& written);

// Removes the file that a move put at `name` in `dir`, when it is still exactly the file written.
// Needs no new folder, so that it works where making one fails (a full disk, a file system that
// turned read-only for new entries): the file is taken aside under a store temporary name in its
// own folder, checked there, and put back when it proves to be another.
void withdraw(const std::string& dir, const std::string& name, const OpenFile& written);

}  // namespace jorvel::task
