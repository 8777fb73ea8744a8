#pragma once
// Storage-folder operations: the task files in "inbox" and "archive" and the member list in
// "members.json". Every call works on whole files and keeps nothing between calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "task/records.hpp"

namespace jorvel::task {

// Task file text.
std::string serialize(const Task& task);
std::string quote(std::string_view value);
std::optional<Task> parse(std::string_view content, std::string_view file);
std::string unquote(std::string_view value);

// Storage folder.
Result<std::vector<Task>> list(const std::string& root);
Result<Task> create(const std::string& root, Task task);
Result<Task> archive(const std::string& root, const std::string& file);
Result<Task> unarchive(const std::string& root, const std::string& file);
std::string slug(std::string_view title);

// Member list.
Result<std::vector<Member>> read_members(const std::string& root);
Result<void> write_members(const std::string& root, const std::vector<Member>& members);

}  // namespace jorvel::task
