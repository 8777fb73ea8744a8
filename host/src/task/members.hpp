#pragma once
// The member list file "members.json" of a storage folder: one JSON array, read and written
// whole.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "task/records.hpp"

namespace jorvel::task {

// The members in file order; an empty list when there is no file. A plain JSON string in the
// array stands for a member with that name.
Result<std::vector<Member>> read_members(const std::string& root);

// Replaces the file with `members`, every one as an object with "name", "yomi" and "icon", in
// the JSON writer's two-space indented layout, without a final line end.
Result<void> write_members(const std::string& root, const std::vector<Member>& members);

}  // namespace jorvel::task
