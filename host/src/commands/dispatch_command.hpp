#pragma once
// The host's one entry point for the page: eight commands by name, arguments read by key,
// one JSON reply or one error text per call.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/app_handle.hpp"
#include "platform/responder.hpp"
#include "task/list_cache.hpp"

namespace jorvel::runtime {
class SerialQueues;
}

namespace jorvel::commands {

struct CommandCall {
  std::string name;
  Json args;  // the page's argument object (any JSON value; a non-object lacks every key)
  platform::Responder responder;
};

// Which thread answers a command: one column of the command table.
enum class CommandRoute {
  // On the caller's thread (the event loop), before dispatch_command returns.
  Now,
  // On the queue of its storage folder (`root`): off the event loop, after every earlier command
  // on that folder and never at the same time as one, side by side with other folders'.
  FolderQueue,
  // By a task of its own on the application's runtime, whenever it is done.
  OwnTask,
};

// The route of one of the eight commands; nothing for any other name.
std::optional<CommandRoute> command_route(std::string_view name);

// A folder command answers "Connection timed out (os error 110)", as a store call that timed out
// would, once its folder has made no progress for this long: its late result is then dropped, and
// while it stays stuck, later commands on its folder answer the same at once. A command that keeps
// making steps (a listing of a share over a slow link reads file after file) is waited for, and
// the commands sent behind it wait for it too: only a folder that stops answering times out.
inline constexpr std::chrono::seconds kStoreCommandBound{10};
// Folders whose commands run at the same time, at most (a stuck one keeps its thread).
inline constexpr std::size_t kStoreCommandThreads = 8;

// The program's folder queues, with the bound above. Made once and never destroyed.
runtime::SerialQueues& folder_queues();

// Answers the call, now or later as its route says, and returns true when the name is one of the
// eight. For any other name it returns false without touching the responder, and the bridge
// answers with command_not_found_text().
bool dispatch_command(platform::AppHandle& app, CommandCall& call);
// The same with other queues for the folder commands (tests, with a shorter bound).
bool dispatch_command(platform::AppHandle& app, CommandCall& call, runtime::SerialQueues& queues);

// How often a poll of an unchanged folder still removes the locks that movers killed in it
// left: seldom enough that an unchanged poll stays the walk of inbox/ and archive/ it is.
inline constexpr std::chrono::minutes kTidyLocksEvery{1};

// For tests: the options that each folder's listing cache is made with from now on (the clock its
// file time stamps are compared with, its uptime). The uptime also tells when a folder's listing
// state was last used and when its locks were last tidied; Options{} gives back the real clocks.
void set_listing_options(task::ListCache::Options options);

// True while a folder command of the program's queues runs or waits. The program then ends
// without destroying the shell, which such a command may still use, and without waiting for it.
bool commands_in_progress();

std::string command_not_found_text(const std::string& name);

// Whether `name` is one of the eight commands.
bool is_command(std::string_view name);

// The one command that answers from a task of its own.
inline constexpr std::string_view kPickFolderCommand = "pick_folder";

}  // namespace jorvel::commands
