#pragma once
// The text of a task file: a front-matter block between two "---" lines, then the body. The
// writer is strict; the reader is lenient, because people and other programs edit these files.

#include <optional>
#include <string>
#include <string_view>

#include "task/records.hpp"

namespace jorvel::task {

// Every task file begins with this line; a file that does not is no task file.
inline constexpr std::string_view kOpeningLine = "---\n";

// The whole file text for `task`, in the fixed key order; `file` is never written.
std::string serialize(const Task& task);

// One front-matter value escaped (backslash and double quote only) and in double quotes.
std::string quote(std::string_view value);

// The task that `content` holds, with `file` as given; nothing when `content` is not a task file.
std::optional<Task> parse(std::string_view content, std::string_view file);

// One trimmed front-matter value with its quotes removed and its escapes resolved.
std::string unquote(std::string_view value);

}  // namespace jorvel::task
