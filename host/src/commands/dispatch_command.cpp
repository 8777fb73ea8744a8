#include "commands/dispatch_command.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "commands/command_args.hpp"
#include "commands/pick_folder.hpp"
#include "runtime/serial_queue.hpp"
#include "platform/shell.hpp"
#include "task/folder.hpp"
#include "task/list_cache.hpp"
#include "task/move_lock.hpp"
#include "task/store.hpp"

namespace jorvel::commands {
namespace {

template <class Record>
Json to_json_array(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const auto& record : records) array.push_back(record.to_json());
  return array;
}

// The commands other than pick_folder: arguments read in order, the first that fails ends the call.

// What the listings of one storage folder keep. The page lists every registered folder every
// 5 seconds: files unchanged since the last listing are answered from what it read
// (task/list_cache.hpp), with the same reply as reading them all. And the last reply, as the text
// the page receives, with the listing's generation: at 5,000 tasks an unchanged folder's listing
// and reply take ~40 ms to build, only for the bridge to find the text the same as before; while
// the folder holds what that listing found, the text is the reply.
//
// One per folder, used only on that folder's queue: a listing holds its cache while it reads, and
// a folder stuck in a read must not hold up the listings of the others.
struct FolderListing {
  using Text = std::shared_ptr<const std::string>;
  explicit FolderListing(task::ListCache::Options options) : cache(std::move(options)) {}
  task::ListCache cache;
  task::ListGeneration generation;
  Text text;
  std::chrono::steady_clock::time_point used;
  // When a listing or a poll last removed the locks of dead movers.
  std::chrono::steady_clock::time_point locks_tidied;
};

class FolderListings {
 public:
  // The folder's listing state; held by the caller, so one forgotten meanwhile is not torn down
  // under a listing that is still running. `now` is set to the time it is used at.
  std::shared_ptr<FolderListing> of(const std::string& root,
                                    std::chrono::steady_clock::time_point& now) {
    std::lock_guard lock(mutex_);
    now = options_.uptime ? options_.uptime() : std::chrono::steady_clock::now();
    // The page lists every folder it shows in turn, so a bound on their number would make every
    // listing a full one for a user with more folders: a folder is forgotten only once it has
    // not been listed for as long as its cache keeps sub-folders.
    std::erase_if(folders_, [now](const auto& folder) {
      return now - folder.second->used > task::kForgetUnusedAfter;
    });
    auto& listing = folders_[root];
    if (!listing) listing = std::make_shared<FolderListing>(options_);
    listing->used = now;
    return listing;
  }

  void set_options(task::ListCache::Options options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FolderListing>> folders_;
  task::ListCache::Options options_;
};

FolderListings& folder_listings() {
  static FolderListings listings;
  return listings;
}

void list_tasks(platform::AppHandle&, CommandCall& call) {
  const CommandArgs args(call.name, call.args);
  auto root = args.text("root");
  if (!root) return call.responder.reject(root.error());
  std::chrono::steady_clock::time_point now;
  const auto listing = folder_listings().of(*root, now);
  if (listing->text && task::unchanged_since(*root, listing->cache, listing->generation)) {
    // The locks lie beside inbox/ and archive/, where the check does not look; a lock left by a
    // mover killed in this folder must still go while nothing else changes.
    if (now - listing->locks_tidied >= kTidyLocksEvery) {
      task::tidy_locks(*root);
      listing->locks_tidied = now;
    }
    return call.responder.resolve_text(listing->text);
  }
  task::ListGeneration generation;
  auto tasks = task::list(*root, listing->cache, generation);
  listing->locks_tidied = now;  // a listing tidies them first, whatever it finds after
  if (!tasks) return call.responder.reject(tasks.error());
  // A listing that found the same again (one the check could not vouch for, such as a folder
  // holding another copy's temporary file) still needs no new text.
  if (listing->text && listing->generation == generation) {
    return call.responder.resolve_text(listing->text);
  }
  FolderListing::Text text;
  try {
    text = std::make_shared<const std::string>(compact_text(to_json_array(*tasks)));
  } catch (const Json::exception& e) {
    // The words the bridge gives when it cannot write a reply out.
    return call.responder.reject(e.what());
  }
  listing->generation = generation;
  listing->text = text;
  call.responder.resolve_text(std::move(text));
}

Result<Json> create_task(platform::AppHandle&, const CommandArgs& args) {
  auto root = args.text("root");
  if (!root) return Error{root.error()};
  auto task = args.task("task");
  if (!task) return Error{task.error()};
  auto stored = task::create(*root, std::move(*task));
  if (!stored) return Error{stored.error()};
  return stored->to_json();
}

template <Result<task::Task> (*Move)(const std::string&, const std::string&)>
Result<Json> move_task(platform::AppHandle&, const CommandArgs& args) {
  auto root = args.text("root");
  if (!root) return Error{root.error()};
  auto file = args.text("file");
  if (!file) return Error{file.error()};
  auto moved = Move(*root, *file);
  if (!moved) return Error{moved.error()};
  return moved->to_json();
}

Result<Json> read_members(platform::AppHandle&, const CommandArgs& args) {
  auto root = args.text("root");
  if (!root) return Error{root.error()};
  auto members = task::read_members(*root);
  if (!members) return Error{members.error()};
  return to_json_array(*members);
}

Result<Json> write_members(platform::AppHandle&, const CommandArgs& args) {
  auto root = args.text("root");
  if (!root) return Error{root.error()};
  auto members = args.members("members");
  if (!members) return Error{members.error()};
  auto written = task::write_members(*root, *members);
  if (!written) return Error{written.error()};
  return Json(nullptr);
}

Result<Json> notify(platform::AppHandle& app, const CommandArgs& args) {
  auto title = args.text("title");
  if (!title) return Error{title.error()};
  auto body = args.text("body");
  if (!body) return Error{body.error()};
  auto shown = app.notifier().show(std::move(*title), std::move(*body));
  if (!shown) return Error{shown.error()};
  return Json(nullptr);
}

using Handler = void (*)(platform::AppHandle&, CommandCall&);

template <Result<Json> (*Run)(platform::AppHandle&, const CommandArgs&)>
void answer_now(platform::AppHandle& app, CommandCall& call) {
  call.responder.answer(Run(app, CommandArgs(call.name, call.args)));
}

void answer_later(platform::AppHandle& app, CommandCall& call) {
  // pick_folder reads no arguments.
  start_pick_folder(app, std::move(call.responder));
}

struct Command {
  std::string_view name;
  Handler handler;
  CommandRoute route;
};

// The store commands wait for a storage folder that may hang (a network mount); notify only hands
// the notification to the service, which answers at once; pick_folder waits for the user.
constexpr Command kCommands[] = {
    {"list_tasks", list_tasks, CommandRoute::FolderQueue},
    {"create_task", answer_now<create_task>, CommandRoute::FolderQueue},
    {"archive_task", answer_now<move_task<task::archive>>, CommandRoute::FolderQueue},
    {"unarchive_task", answer_now<move_task<task::unarchive>>, CommandRoute::FolderQueue},
    {"read_members", answer_now<read_members>, CommandRoute::FolderQueue},
    {"write_members", answer_now<write_members>, CommandRoute::FolderQueue},
    {"notify", answer_now<notify>, CommandRoute::Now},
    {kPickFolderCommand, answer_later, CommandRoute::OwnTask},
};

const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void run_handler(const Command& command, platform::AppHandle& app, CommandCall& call) {
  // Running out of memory (a huge argument, say) ends this one call with an error reply instead
  // of the whole program.
  try {
    command.handler(app, call);
  } catch (const std::bad_alloc&) {
    call.responder.reject(os_error_text(ENOMEM));
  }
}

// The page's responder of a queued command, answered by whichever comes first: the command, or
// the queues when its folder has made no progress for the bound (a late result is then dropped).
// A Responder alone must not be answered from two threads at once.
struct SharedAnswer {
  explicit SharedAnswer(platform::Responder page) : responder(std::move(page)) {}
  std::mutex mutex;
  platform::Responder responder;
};

platform::Responder forward_to(const std::shared_ptr<SharedAnswer>& shared) {
  return platform::Responder(
      [shared](Result<Json> outcome) {
        std::lock_guard lock(shared->mutex);
        shared->responder.answer(std::move(outcome));
      },
      [shared](std::shared_ptr<const std::string> text) {
        std::lock_guard lock(shared->mutex);
        shared->responder.resolve_text(std::move(text));
      });
}

void queue_on_folder(const Command& command, platform::AppHandle& app, CommandCall& call,
                     runtime::SerialQueues& queues) {
  auto root = CommandArgs(call.name, call.args).text("root");
  // Without a readable root the call only answers its argument error, touching no folder.
  if (!root) return run_handler(command, app, call);
  auto shared = std::make_shared<SharedAnswer>(std::move(call.responder));
  auto queued = std::make_shared<CommandCall>(
      CommandCall{std::move(call.name), std::move(call.args), forward_to(shared)});
  // The application outlives the queues' work: the program ends without destroying it while a
  // command is in progress (commands_in_progress). The store reports each file a listing reads
  // (note_progress) to the queue running it, so a slow share's listing is not taken for stuck.
  queues.post(
      *root, [&command, &app, queued] { run_handler(command, app, *queued); },
      [shared] {
        std::lock_guard lock(shared->mutex);
        shared->responder.reject(os_error_text(ETIMEDOUT));
      });
}

}  // namespace

std::optional<CommandRoute> command_route(std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  return command->route;
}

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

runtime::SerialQueues& folder_queues() {
  // Never destroyed: a command stuck in a file system that does not answer must not hold up the
  // end of the program.
  static auto* const queues = new runtime::SerialQueues(kStoreCommandBound, kStoreCommandThreads);
  return *queues;
}

bool commands_in_progress() { return folder_queues().busy(); }

void set_listing_options(task::ListCache::Options options) {
  folder_listings().set_options(std::move(options));
}

bool dispatch_command(platform::AppHandle& app, CommandCall& call) {
  return dispatch_command(app, call, folder_queues());
}

bool dispatch_command(platform::AppHandle& app, CommandCall& call, runtime::SerialQueues& queues) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  switch (command->route) {
    case CommandRoute::Now:
    case CommandRoute::OwnTask:
      run_handler(*command, app, call);
      break;
    case CommandRoute::FolderQueue:
      try {
        queue_on_folder(*command, app, call, queues);
      } catch (const std::bad_alloc&) {
        if (call.responder.pending()) call.responder.reject(os_error_text(ENOMEM));
      }
      break;
  }
  return true;
}

std::string command_not_found_text(const std::string& name) {
  // The same words as the shell's own answer to a name no one handles.
  return platform::no_handler_text(name);
}

}  // namespace jorvel::commands
