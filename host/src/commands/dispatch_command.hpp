#pragma once
// The host's one entry point for the page: eight commands by name, arguments read by key,
// one JSON reply or one error text per call.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/app_handle.hpp"
#include "platform/responder.hpp"

namespace jorvel {

struct CommandCall {
  std::string name;
  Json args;  // the page's argument object (any JSON value; a non-object lacks every key)
  platform::Responder responder;
};

// Answers the call (now, or later for pick_folder) and returns true when the name is one of the
// eight. For any other name it returns false without touching the responder, and the bridge
// answers with command_not_found_text().
bool dispatch_command(platform::AppHandle& app, CommandCall& call);

std::string command_not_found_text(const std::string& name);

// Whether `name` is one of the eight commands.
bool is_command(std::string_view name);

// The one command that answers from a task of its own rather than before dispatch returns.
inline constexpr std::string_view kPickFolderCommand = "pick_folder";

}  // namespace jorvel
