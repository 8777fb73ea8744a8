#include "main/command_handler.hpp"

#include <memory>
#include <utility>

#include "commands/dispatch_command.hpp"
#include "runtime/serial_queue.hpp"

namespace jorvel {
namespace {

// The page's commands other than pick_folder, run one at a time in the order the page sent them,
// off the event loop: a storage folder that hangs holds up these commands only, never the window,
// the tray menu or quitting. Never destroyed: a command stuck in a file system that does not
// answer must not hold up the end of the program.
platform::SerialQueue& command_queue() {
  static auto* const queue = new platform::SerialQueue;
  return *queue;
}

}  // namespace

void handle_page_call(platform::Application& app, platform::PageCall& page_call) {
  auto call = std::make_shared<CommandCall>(CommandCall{
      std::move(page_call.name), std::move(page_call.args), std::move(page_call.responder)});
  if (!is_command(call->name)) {
    call->responder.reject(command_not_found_text(call->name));
  } else if (call->name == kPickFolderCommand) {
    dispatch_command(app, *call);
  } else {
    // The application outlives the queue's work: the program ends without destroying it while
    // a command is in progress (commands_in_progress).
    command_queue().post([&app, call] { dispatch_command(app, *call); });
  }
}

bool commands_in_progress() { return command_queue().busy(); }

}  // namespace jorvel
