#include "commands/dispatch_command.hpp"

#include <cerrno>
#include <chrono>
#include <list>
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
#include "platform/shell.hpp"
#include "task/folder.hpp"
#include "task/list_cache.hpp"
#include "task/store.hpp"

namespace jorvel {
namespace {

template <class Record>
Json to_json_array(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const auto& record : records) array.push_back(record.to_json());
  return array;
}

// The synchronous commands: arguments read in order, the first that fails ends the call.

// The page lists every registered folder every 5 seconds: files unchanged since the last listing
// are answered from what it read (task/list_cache.hpp), with the same reply as reading them all.
task::ListCache& listing_cache() {
  static task::ListCache cache;
  return cache;
}

// The last reply to list_tasks of each root, as the text the page receives, with the listing's
// generation. At 5,000 tasks an unchanged folder's listing and reply take ~40 ms to build, only
// for the bridge to find the text the same as before; while the folder holds what that listing
// found, the text is the reply. Used on the one command worker; the lock is for tests that list
// from other threads.
class ListingReplies {
 public:
  using Text = std::shared_ptr<const std::string>;
  struct Reply {
    std::string root;
    task::ListGeneration generation;
    Text text;
  };

  std::optional<Reply> find(const std::string& root) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    forget_unused(now);
    for (auto& kept : replies_) {
      if (kept.reply.root == root) {
        kept.used = now;
        return kept.reply;
      }
    }
    return std::nullopt;
  }

  void keep(const std::string& root, const task::ListGeneration& generation, Text text) {
    std::lock_guard lock(mutex_);
    std::erase_if(replies_, [&root](const Kept& kept) { return kept.reply.root == root; });
    replies_.push_front(
        Kept{Reply{root, generation, std::move(text)}, std::chrono::steady_clock::now()});
  }

 private:
  // The page lists every folder it shows in turn: a bound on their number would make every
  // listing a full one for a user with more folders. Kept as long as the listing cache keeps
  // the folder's sub-folders.
  struct Kept {
    Reply reply;
    std::chrono::steady_clock::time_point used;
  };
  void forget_unused(std::chrono::steady_clock::time_point now) {
    std::erase_if(replies_,
                  [&](const Kept& kept) { return now - kept.used > task::kForgetUnusedAfter; });
  }
  std::mutex mutex_;
  std::list<Kept> replies_;  // the most recently made first
};

ListingReplies& listing_replies() {
  static ListingReplies replies;
  return replies;
}

void list_tasks(platform::AppHandle&, CommandCall& call) {
  const CommandArgs args(call.name, call.args);
  auto root = args.text("root");
  if (!root) return call.responder.reject(root.error());
  auto kept = listing_replies().find(*root);
  if (kept && task::unchanged_since(*root, listing_cache(), kept->generation)) {
    return call.responder.resolve_text(std::move(kept->text));
  }
  task::ListGeneration generation;
  auto tasks = task::list(*root, listing_cache(), generation);
  if (!tasks) return call.responder.reject(tasks.error());
  // A listing that found the same again (one the check could not vouch for, such as a folder
  // holding another copy's temporary file) still needs no new text.
  if (kept && kept->generation == generation) return call.responder.resolve_text(std::move(kept->text));
  ListingReplies::Text text;
  try {
    text = std::make_shared<const std::string>(compact_text(to_json_array(*tasks)));
  } catch (const Json::exception& e) {
    // The words the bridge gives when it cannot write a reply out.
    return call.responder.reject(e.what());
  }
  listing_replies().keep(*root, generation, text);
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
};

constexpr Command kCommands[] = {
    {"list_tasks", list_tasks},
    {"create_task", answer_now<create_task>},
    {"archive_task", answer_now<move_task<task::archive>>},
    {"unarchive_task", answer_now<move_task<task::unarchive>>},
    {"read_members", answer_now<read_members>},
    {"write_members", answer_now<write_members>},
    {"notify", answer_now<notify>},
    {kPickFolderCommand, answer_later},
};

}  // namespace

bool is_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return true;
  }
  return false;
}

bool dispatch_command(platform::AppHandle& app, CommandCall& call) {
  for (const auto& command : kCommands) {
    if (command.name == call.name) {
      // Running out of memory (a huge argument, say) ends this one call with an error reply
      // instead of the whole program.
      try {
        command.handler(app, call);
      } catch (const std::bad_alloc&) {
        call.responder.reject(os_error_text(ENOMEM));
      }
      return true;
    }
  }
  return false;
}

std::string command_not_found_text(const std::string& name) {
  // The same words as the shell's own answer to a name no one handles.
  return platform::no_handler_text(name);
}

}  // namespace jorvel
