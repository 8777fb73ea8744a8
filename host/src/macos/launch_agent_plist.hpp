#pragma once
// The per-user launch agent that starts the program at login on macOS: where it lives and its
// exact property-list text. Plain text functions, so they are checked on every platform.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace jorvel::macos {

// {home}/Library/LaunchAgents/{product_name}.plist
std::filesystem::path launch_agent_plist_path(const std::filesystem::path& home,
                                              std::string_view product_name);

// The property list in the form Apple's own writer produces (keys sorted, tab-indented), with
// Label = product_name, no associated bundle identifiers, ProgramArguments = program then args,
// and RunAtLoad. Fails when a text is not valid UTF-8 or holds a character XML 1.0 cannot carry.
Result<std::string> launch_agent_plist_text(std::string_view product_name, std::string_view program,
                                            const std::vector<std::string>& args);

}  // namespace jorvel::macos
