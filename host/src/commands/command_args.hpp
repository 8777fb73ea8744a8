#pragma once
// Reading a command's arguments by key. Every failure is the bridge's "invalid args" text, which
// names the key, the command and the reader's own message.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "task/records.hpp"

namespace jorvel::commands {

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // A JSON string, passed on exactly as sent.
  Result<std::string> text(std::string_view key) const;
  // A task object as Task::from_json reads it.
  Result<task::Task> task(std::string_view key) const;
  // An array whose every element is read by Member::from_json; the first bad element fails it.
  Result<std::vector<task::Member>> members(std::string_view key) const;

 private:
  Result<const Json*> find(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view message) const;

  std::string_view command_;
  const Json& args_;
};

}  // namespace jorvel::commands
