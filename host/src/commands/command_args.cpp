/*
 * Reads typed values out of a command's JSON arguments. Every reader first calls find, which fails
 * with the missing-key text wrapped by invalid. Type and record failures are then wrapped the same
 * way, so each failure names the key and the command. The command name and arguments are only
 * referenced, so the caller must keep them alive while the readers run.
 */
#include "commands/command_args.hpp"

#include <string>

#include "base/json_errors.hpp"

namespace jorvel::commands {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(message);
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto value = find(key);
  if (!value) return Error{value.error()};
  // A non-string such as 5 gives "invalid type: integer `5`, expected a string" after the args
  // prefix.
  if (!(*value)->is_string()) return invalid(key, invalid_type_text(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<task::Task> CommandArgs::task(std::string_view key) const {
  auto value = find(key);
  if (!value) return Error{value.error()};
  auto task = task::Task::from_json(**value);
  if (!task) return invalid(key, task.error());
  return std::move(*task);
}

Result<std::vector<task::Member>> CommandArgs::members(std::string_view key) const {
  auto value = find(key);
  if (!value) return Error{value.error()};
  if (!(*value)->is_array()) return invalid(key, invalid_type_text(**value, "a sequence"));
  std::vector<task::Member> members;
  members.reserve((*value)->size());
  for (const auto& element : **value) {
    auto member = task::Member::from_json(element);
    // The first element that fails ends the read, and the members read before it are dropped.
    if (!member) return invalid(key, member.error());
    members.push_back(std::move(*member));
  }
  return members;
}

Result<const Json*> CommandArgs::find(std::string_view key) const {
  // Arguments that are not an object, such as null, are treated as lacking every key.
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  return invalid(key, missing_key_text(command_, key));
}

Error CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return Error{invalid_args_text(key, command_, message)};
}

}  // namespace jorvel::commands
