#pragma once
// The folder-picker command: the one command answered later, by a task on the runtime, because a
// picker stays open for as long as the user likes.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/responder.hpp"

namespace jorvel::commands {

// Opens the picker and blocks the calling thread until it closes: the chosen folder's path (its
// bytes read as UTF-8, invalid sequences replaced by U+FFFD), nothing when cancelled, or
// "receiving on a closed channel" when the picker drops its completion without answering.
// Never call it on the event-loop thread: the picker opens through the event loop.
Result<std::optional<std::string>> pick_folder(platform::AppHandle& app);

// Starts pick_folder as a task of its own on the app's runtime and returns at once; the task
// answers the responder with the path, null, or the error text. `app` must outlive the runtime's
// tasks.
void start_pick_folder(platform::AppHandle& app, platform::Responder responder);

}  // namespace jorvel::commands
