#pragma once
// The two records of the task store and their JSON forms towards the page.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"

namespace jorvel::task {

// One request. Field order is also the JSON key order.
struct Task {
  std::string file;
  std::string from;
  std::string to;
  std::string title;
  std::string due;
  std::string ref;
  std::string status;
  std::string created;
  std::string body;

  Json to_json() const;
  static Result<Task> from_json(const Json& value);
  bool operator==(const Task&) const = default;
};

// The fields of a Task in declaration order, which is also the order of its JSON keys. The
// front-matter keys of a task file are the seven between `file` and `body`, in the same order.
inline constexpr std::array<std::pair<std::string_view, std::string Task::*>, 9> kTaskFields{{
    {"file", &Task::file},
    {"from", &Task::from},
    {"to", &Task::to},
    {"title", &Task::title},
    {"due", &Task::due},
    {"ref", &Task::ref},
    {"status", &Task::status},
    {"created", &Task::created},
    {"body", &Task::body},
}};

// One person of a storage folder. Field order is also the JSON key order.
struct Member {
  std::string name;
  std::string yomi;
  std::string icon;

  Json to_json() const;
  static Result<Member> from_json(const Json& value);
  bool operator==(const Member&) const = default;
};

}  // namespace jorvel::task
