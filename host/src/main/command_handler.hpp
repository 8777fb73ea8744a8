#pragma once
// The shell's command handler: hands each page call to the dispatcher, and answers a name the
// dispatcher does not know with "Command {} not found".

#include "platform/application.hpp"
#include "platform/shell.hpp"

namespace jorvel {

// pick_folder is dispatched at once (it answers from a task of its own); the other commands are
// answered later, from the store commands' own worker, in the order they came.
void handle_page_call(platform::Application& app, platform::PageCall& call);

// True while a page command runs or waits. The program then ends without destroying the shell,
// which such a command may still use, and without waiting for it.
bool commands_in_progress();

}  // namespace jorvel
