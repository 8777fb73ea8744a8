/*
 * Turns a Task into task-file text and back. serialize writes the opening line, the seven
 * front-matter keys in kTaskFields order with quoted values (status bare), the closing line, a
 * blank line and the trimmed body. parse checks the opening line, cuts the block at the first
 * "\n---", reads each key line into its field and takes the trimmed rest as the body. The reader
 * passes over unknown keys and lines without a colon.
 */
#include "task/task_file.hpp"

#include <algorithm>
#include <span>

#include "task/unicode.hpp"

namespace jorvel::task {
namespace {

constexpr std::string_view kOpening = kOpeningLine;
constexpr std::string_view kClosing = "\n---";

// Front-matter keys in the order they are written: every field but `file` and `body`.
constexpr std::span kKeys = std::span(kTaskFields).subspan<1, 7>();

void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    // Only backslash and double quote are escaped, the two that unquote_into resolves: the value
    // a"b is written as "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// `unquote` into `out`, replacing what it held.
void unquote_into(std::string_view value, std::string& out) {
  // Quotes are stripped only as an outer pair; a lone quote stays as written.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // Escapes are rare: the runs between backslashes are copied whole.
  std::size_t backslash = value.find('\\');
  if (backslash == std::string_view::npos) {
    out.assign(value);
    return;
  }
  out.clear();
  out.reserve(value.size());
  while (backslash != std::string_view::npos) {
    out.append(value.substr(0, backslash));
    // The escaped character is taken as it stands; a trailing backslash is dropped.
    if (backslash + 1 < value.size()) out += value[backslash + 1];
    // Two bytes are passed, the backslash and the escaped character; min stops a trailing
    // backslash from passing the end.
    value.remove_prefix(std::min(backslash + 2, value.size()));
    backslash = value.find('\\');
  }
  out.append(value);
}

void read_line(std::string_view line, Task& task) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  // The key ends at the first colon, so a value may hold colons, as a ref link does.
  const std::string_view key = trim(line.substr(0, colon));
  for (const auto& [name, field] : kKeys) {
    if (key == name) {
      unquote_into(trim(line.substr(colon + 1)), task.*field);
      return;
    }
  }
}

// Reads `content` into `task`, a default record with only `file` set; false when `content` is
// not a task file.
bool parse_into(std::string_view content, Task& task) {
  if (!content.starts_with(kOpening)) return false;
  const std::string_view rest = content.substr(kOpening.size());
  const std::size_t closing = rest.find(kClosing);
  if (closing == std::string_view::npos) return false;

  // Set before the lines are read, so a file without a status line reads as open.
  task.status = "open";
  task.body = trim(rest.substr(closing + kClosing.size()));

  std::string_view block = rest.substr(0, closing);
  while (true) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    read_line(line, task);
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

std::string quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  append_quoted(out, value);
  return out;
}

std::string serialize(const Task& task) {
  const std::string_view body = trim(task.body);
  std::string out;
  // The 96 covers the 73 fixed bytes of keys, separators, quotes and delimiters, with room for
  // some escapes.
  out.reserve(96 + task.from.size() + task.to.size() + task.title.size() + task.due.size() +
              task.ref.size() + task.status.size() + task.created.size() + body.size());
  out += kOpening;
  for (const auto& [name, field] : kKeys) {
    out += name;
    out += ": ";
    const std::string& value = task.*field;
    // An empty status is written as open, the same value the reader gives a missing one.
    if (field == &Task::status) {
      out += value.empty() ? std::string_view("open") : std::string_view(value);
    } else {
      append_quoted(out, value);
    }
    out += '\n';
  }
  out += "---\n\n";
  out += body;
  out += '\n';
  return out;
}

std::string unquote(std::string_view value) {
  std::string out;
  unquote_into(value, out);
  return out;
}

std::optional<Task> parse(std::string_view content, std::string_view file) {
  std::optional<Task> task(std::in_place);
  task->file = file;
  if (!parse_into(content, *task)) return std::nullopt;
  return task;
}

}  // namespace jorvel::task
