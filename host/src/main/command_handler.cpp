/*
 * Moves the page call's name, arguments and responder into a command call, leaving the page call
 * emptied; an unknown name is rejected through the moved responder.
 */
#include "main/command_handler.hpp"

#include <utility>

#include "commands/dispatch_command.hpp"

namespace jorvel {

void handle_page_call(platform::Application& app, platform::PageCall& page_call) {
  commands::CommandCall call{std::move(page_call.name), std::move(page_call.args), std::move(page_call.responder)};
  if (!commands::dispatch_command(app, call)) call.responder.reject(commands::command_not_found_text(call.name));
}

}  // namespace jorvel
