#pragma once
// The shell's command handler: hands each page call to the dispatcher, and answers a name the
// dispatcher does not know with "Command {} not found".

#include "platform/application.hpp"
#include "platform/shell.hpp"

namespace jorvel {

// Each command runs where its row of the command table says (dispatch_command.hpp).
void handle_page_call(platform::Application& app, platform::PageCall& call);

}  // namespace jorvel
