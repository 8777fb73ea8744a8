#include "task/task_file.hpp"

#include <array>
#include <utility>

#include "task/unicode.hpp"

namespace jorvel::task {
namespace {

constexpr std::string_view kOpening = "---\n";
constexpr std::string_view kClosing = "\n---";

using TaskField = std::pair<std::string_view, std::string Task::*>;

// Front-matter keys in the order they are written.
constexpr std::array<TaskField, 7> kKeys{{
    {"from", &Task::from},
    {"to", &Task::to},
    {"title", &Task::title},
    {"due", &Task::due},
    {"ref", &Task::ref},
    {"status", &Task::status},
    {"created", &Task::created},
}};

void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void read_line(std::string_view line, Task& task) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view key = trim(line.substr(0, colon));
  for (const auto& [name, field] : kKeys) {
    if (key == name) {
      task.*field = unquote(trim(line.substr(colon + 1)));
      return;
    }
  }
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
  out.reserve(96 + task.from.size() + task.to.size() + task.title.size() + task.due.size() +
              task.ref.size() + task.status.size() + task.created.size() + body.size());
  out += kOpening;
  for (const auto& [name, field] : kKeys) {
    out += name;
    out += ": ";
    const std::string& value = task.*field;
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
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      // The escaped character is taken as it stands; a trailing backslash is dropped.
      if (++i < value.size()) out += value[i];
    } else {
      out += value[i];
    }
  }
  return out;
}

std::optional<Task> parse(std::string_view content, std::string_view file) {
  if (!content.starts_with(kOpening)) return std::nullopt;
  const std::string_view rest = content.substr(kOpening.size());
  const std::size_t closing = rest.find(kClosing);
  if (closing == std::string_view::npos) return std::nullopt;

  Task task;
  task.file = std::string(file);
  task.status = "open";
  task.body = std::string(trim(rest.substr(closing + kClosing.size())));

  std::string_view block = rest.substr(0, closing);
  while (true) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    read_line(line, task);
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return task;
}

}  // namespace jorvel::task
